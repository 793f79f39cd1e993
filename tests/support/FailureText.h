// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QString>
#include <string>

// What a test prints when a step it needs has failed: its reason, or nothing.
template <typename T> const char* failureText(const Expected<T, std::string>& result)
{
    return result ? "" : result.reason().c_str();
}

// Why a step failed, to compare with the words a test expects; a null text when it worked.
template <typename T> QString reasonOf(const Expected<T, QString>& result)
{
    return result ? QString() : result.reason();
}
