#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The converted open prefix data: province, city and carrier of seven-digit prefixes, stored
// as runs of consecutive prefixes with one place. A text file, so a refresh reads as a diff; a
// checksum over its body, so a cut or damaged copy is refused instead of answering wrongly.
struct PrefixFile {
    struct Place {
        std::string province; // short name, as answers give it
        std::string city;
        std::string carrier; // as answers give it
    };
    struct Run {
        std::uint32_t first; // seven-digit prefix
        std::uint32_t count; // prefixes first, first + 1, …
        std::uint32_t place; // index into places
    };

    std::string provenance; // one line: repository, commit, date, records, input checksum
    long long released = 0; // when the data was made, seconds since 1970
    std::vector<Place> places;
    std::vector<Run> runs;

    std::size_t records() const;

    std::string write() const;
    static std::optional<PrefixFile> parse(std::string_view bytes, std::string& error);
    // `error` names the file and says why it was refused.
    static std::optional<PrefixFile> read(const std::string& path, std::string& error);
};
