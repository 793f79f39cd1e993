#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Province, city and carrier of Chinese mobile numbers, by the longest prefix that the data
// knows. Built once into sorted ranges over all 11-digit numbers, so a lookup is one binary
// search.
class NumberData {
public:
    struct Answer {
        std::string_view province; // empty: the data does not know where the number is
        std::string_view city;
        std::string_view carrier;
    };

    // Prefix (national digits, without 86) to text, as the data gives it.
    using PrefixMap = std::map<std::string, std::string>;

    // Reads the geocoder (zh, 86) and carrier (zh, 86) BSON files; nullopt with `error` set
    // when either cannot be read.
    static std::optional<NumberData> load(const std::string& geocodesFile,
                                          const std::string& carrierFile, std::string& error);
    static std::optional<PrefixMap> readBson(const std::string& file, std::string& error);

    NumberData(const PrefixMap& geocodes, const PrefixMap& carriers);

    // `number`: exactly 11 ASCII digits.
    Answer lookup(std::string_view number) const;

    std::size_t rangeCount() const { return m_starts.size(); }

private:
    struct Range {
        std::uint32_t place;   // index into m_places, 0 = unknown
        std::uint32_t carrier; // index into m_carriers, 0 = unknown
    };
    struct Place {
        std::string province;
        std::string city;
    };

    std::vector<std::uint64_t> m_starts; // first number of each range, ascending
    std::vector<Range> m_ranges;
    std::vector<Place> m_places;
    std::vector<std::string> m_carriers;
};
