// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <string_view>

// The telephone area code and the zip code of a place, as answers give them.
namespace PlaceCodes {

inline bool digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" and two or three digits: "010", "0755".
inline bool isAreaCode(std::string_view text)
{
    return (text.size() == 3 || text.size() == 4) && text.front() == '0' && text[1] != '0' &&
           digits(text);
}

// Six digits: "518000", "050000".
inline bool isZip(std::string_view text)
{
    return text.size() == 6 && digits(text);
}

} // namespace PlaceCodes
