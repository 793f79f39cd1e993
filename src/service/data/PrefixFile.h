// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A converted open prefix data set: province, city and carrier of seven-digit prefixes, and the
// place's area code and zip code where the data set gives them, stored as runs of consecutive
// prefixes with one place. A text file, so a refresh reads as a diff; a
// checksum over its body, so a cut or damaged copy is refused instead of answering wrongly.
struct PrefixFile {
    struct Place {
        std::string province; // short name, as answers give it
        std::string city;
        std::string carrier;  // as answers give it; empty where the data names none
        std::string areaCode; // "0755", or empty
        std::string zip;      // "518000", or empty
        bool operator==(const Place&) const = default;
    };
    struct Run {
        std::uint32_t first; // seven-digit prefix
        std::uint32_t count; // prefixes first, first + 1, …
        std::uint32_t place; // index into places
    };

    std::string provenance; // one line: repository, commit, date, records, input checksum
    std::string lineage;    // one line: where the data set's own data came from; may be empty
    long long released = 0; // when the data was made, seconds since 1970
    std::vector<Place> places;
    std::vector<Run> runs;

    std::size_t records() const;
    // Places and runs for `byPrefix` (seven-digit prefixes): consecutive prefixes with one place
    // share a run, and places are listed in the order they first occur.
    void setPrefixes(const std::map<std::uint32_t, Place>& byPrefix);

    std::string write() const;
    static Expected<PrefixFile, std::string> parse(std::string_view bytes);
    // A refusal names the file and says why.
    static Expected<PrefixFile, std::string> read(const std::string& path);
};
