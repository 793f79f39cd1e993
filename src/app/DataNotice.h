// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct OverridesProblem;

// What the program's own service could not load, in the window's words.
namespace DataNotice {

// The user's overrides file refused as a whole: the file, then what is wrong where.
QString overridesRefused(const QString& file, const OverridesProblem& problem);

} // namespace DataNotice
