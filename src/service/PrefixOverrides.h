#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The prefixes a user knows better than the data, one a line, tab-separated:
//   prefix (3 to 7 digits)  province  city  carrier
// Lines starting with # and empty lines are skipped.
struct PrefixOverride {
    std::string prefix;
    std::string province; // short name, as answers give it
    std::string city;
    std::string carrier; // as answers give it
};

// nullopt with `error` = "line N: why" for the first line that is not understood.
std::optional<std::vector<PrefixOverride>> parseOverrides(std::string_view text,
                                                          std::string& error);
