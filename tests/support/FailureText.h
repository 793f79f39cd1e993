// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <string>

// What a test prints when a step it needs has failed: its reason, or nothing.
template <typename T> const char* failureText(const Expected<T, std::string>& result)
{
    return result ? "" : result.reason().c_str();
}
