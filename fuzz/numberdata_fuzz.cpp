// SPDX-License-Identifier: GPL-3.0-or-later
// Number data's table vs the longest-prefix rule; input: "prefix=text" lines, "--", carriers.
#include "FuzzCheck.h"
#include "NaiveLookup.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::PrefixMap geocodes, carriers;
    // Lines fill geocodes until a "--" line switches every later line to carriers.
    fuzz::PrefixMap* map = &geocodes;
    std::vector<std::string> numbers;
    while (!input.empty()) {
        // find gives npos on the last unended line, so the min makes it end at the input's end.
        const std::size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        // On that last line end + 1 passes the size; the min keeps remove_prefix in range.
        input.remove_prefix(std::min(end + 1, input.size()));
        if (line == "--") {
            map = &carriers;
            continue;
        }
        const std::size_t equals = line.find('=');
        // A line without '=' becomes a whole-line prefix with empty text.
        map->emplace(std::string(line.substr(0, equals)),
                     equals == std::string_view::npos ? std::string()
                                                      : std::string(line.substr(equals + 1)));
        // A line of 11 digits alone is also a number to look up.
        if (equals == std::string_view::npos && line.size() == 11)
            numbers.emplace_back(line);
    }

    // The data under test is built from the raw maps, while the expected answers come from their
    // usable() forms.
    const NumberData numberData = fuzz::numberData(geocodes, carriers);
    const fuzz::PrefixMap usableGeocodes = fuzz::usable(geocodes);
    const fuzz::PrefixMap usableCarriers = fuzz::usable(carriers);
    for (const auto* usable : {&usableGeocodes, &usableCarriers})
        for (const auto& entry : *usable)
            for (const std::string& number : fuzz::numbersAround(entry.first))
                numbers.push_back(number);
    // The lowest and highest 11-digit numbers are always looked up.
    numbers.push_back("00000000000");
    numbers.push_back("99999999999");
    for (const std::string& number : numbers) {
        // An 11-character line that has a non-digit goes to the unknown branch.
        if (number.size() == 11 && fuzz::allDigits(number))
            fuzz::checkLookup(numberData, usableGeocodes, usableCarriers, number);
        else // anything but 11 digits is unknown
            FUZZ_CHECK(numberData.lookup(number).province.empty());
    }
    return 0;
}
