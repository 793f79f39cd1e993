// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tables/ResultExport.h"

#include <QString>

// What an export did, in a test's words: "wrote N" rows (0: the table was empty and no file was
// made), or the reason it failed.
inline QString outcomeText(const ResultExport::Outcome& outcome)
{
    return outcome ? QStringLiteral("wrote %1").arg(outcome->rows) : outcome.reason();
}
