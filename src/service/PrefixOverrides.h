// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The prefixes a user knows better than the data, one a line, tab-separated:
//   prefix (3 to 7 digits)  province  city  carrier  [area code  zip code]
// The prefix lies in a mobile segment (13 to 19). Without codes the place's are looked up.
// Lines starting with # and empty lines are skipped.
struct PrefixOverride {
    std::string prefix;
    std::string province; // short name, as answers give it
    std::string city;
    std::string carrier;  // as answers give it
    std::string areaCode; // "0755", or empty
    std::string zip;      // "518000", or empty
};

// nullopt with `error` = "line N: why" for the first line that is not understood.
std::optional<std::vector<PrefixOverride>> parseOverrides(std::string_view text,
                                                          std::string& error);
