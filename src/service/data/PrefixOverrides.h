// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"
#include "text/GuardedFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The prefixes a user knows better than the data, one a line, tab-separated:
//   prefix (3 to 7 digits)  province  city  carrier  [area code  zip code]
// The prefix lies in a mobile segment (13 to 19). Without codes the place's are looked up.
// Lines starting with # and empty lines are skipped; a file meant to hold no overrides says so
// with the line "# empty".
struct PrefixOverride {
    std::string prefix;
    std::string province; // short name, as answers give it
    std::string city;
    std::string carrier;  // as answers give it
    std::string areaCode; // "0755", or empty
    std::string zip;      // "518000", or empty
};

// Why an overrides file was refused, in parts, so the log and the window can each say it in
// their own words.
struct OverridesProblem {
    enum class Kind {
        Unreadable, // `value`: the reader's reason in the log's words, e.g. "not a regular file"
        NoLineEnd,  // cut short, or still being written
        NotUtf8,
        FieldCount,    // `value`: how many fields the line has
        PrefixDigits,  // `value`: the prefix as written
        PrefixSegment, // `value`: the prefix as written
        Province,      // `value`: the name as written
        Carrier,       // `value`: the name as written
        AreaCode,      // `value`: the code as written
        Zip,           // `value`: the code as written
        Empty,         // no overrides, and no line saying the file is meant to be empty
    };
    Kind kind = Kind::Unreadable;
    int line = 0;      // 1-based, where the kind is about a line
    std::string value; // from the file: control characters escaped, cut short
    // Unreadable: the reader's reason, for the window to say in its own words.
    GuardedFile::Problem unreadable{};
    // "line N: why", for the log.
    std::string english() const;
};

// The entries, or the first line that is not understood.
Expected<std::vector<PrefixOverride>, OverridesProblem> parseOverrides(std::string_view text);
// Whether the file holds the line "# empty": an overrides file with no entries and without it is
// more likely one caught between being emptied and written again.
bool markedEmpty(std::string_view text);
