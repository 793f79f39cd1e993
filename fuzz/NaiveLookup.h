// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FuzzCheck.h"
#include "PrefixMaps.h"
#include "data/MobileSegments.h"
#include "data/NumberData.h"
#include "data/ProvinceNames.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fuzz {

// The data's rule spelled out directly: the longest listed prefix of the number wins.
inline const std::string* longestListedPrefix(const PrefixMap& map, const std::string& number)
{
    for (std::size_t length = number.size(); length > 0; --length) {
        const auto it = map.find(number.substr(0, length));
        if (it != map.end())
            return &it->second;
    }
    return nullptr;
}

inline bool allDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps only the entries NumberData uses: up to 7 ASCII digits, as its table is indexed by.
inline PrefixMap usable(const PrefixMap& map)
{
    PrefixMap kept;
    for (const auto& [prefix, text] : map)
        if (prefix.size() <= 7 && allDigits(prefix))
            kept.emplace(prefix, text);
    return kept;
}

// Checks one 11-digit number against the slow lookup over the usable entries.
inline void checkLookup(const NumberData& data, const PrefixMap& geocodes,
                        const PrefixMap& carriers, const std::string& number)
{
    const NumberData::Answer answer = data.lookup(number);
    std::string province, city, carrier;
    // Only the mobile segments are placed, whatever the data says of the others.
    if (!MobileSegments::isMobile(std::stoi(number.substr(0, 3)))) {
        FUZZ_CHECK(answer.province.empty() && answer.city.empty() && answer.carrier.empty());
        return;
    }
    if (const std::string* place = longestListedPrefix(geocodes, number)) {
        ProvinceNames::Place split = ProvinceNames::split(*place);
        province = split.province;
        city = split.city;
    }
    // The carrier is told even where the place is not known.
    if (const std::string* name = longestListedPrefix(carriers, number))
        carrier = *name;
    FUZZ_CHECK(answer.province == province);
    FUZZ_CHECK(answer.city == city);
    FUZZ_CHECK(answer.carrier == carrier);
}

// The numbers around where `prefix` starts and ends, where a range bug would show.
inline std::vector<std::string> numbersAround(const std::string& prefix)
{
    std::vector<std::string> numbers;
    const std::string low = prefix + std::string(11 - prefix.size(), '0');
    const std::string high = prefix + std::string(11 - prefix.size(), '9');
    numbers.push_back(low);
    numbers.push_back(high);
    // One below the first and one past the last, where they are still 11 digits.
    std::string below = low, above = high;
    for (std::size_t i = 11; i-- > 0;) {
        if (below[i] != '0') {
            --below[i];
            numbers.push_back(below);
            break;
        }
        below[i] = '9';
    }
    for (std::size_t i = 11; i-- > 0;) {
        if (above[i] != '9') {
            ++above[i];
            numbers.push_back(above);
            break;
        }
        above[i] = '0';
    }
    return numbers;
}

} // namespace fuzz
