/*
 * Turns two prefix-to-text maps, places and carriers each read from a BSON file, into a table that
 * answers any 11-digit number with one binary search. Texts are interned so that ranges store
 * small indexes, with 0 meaning no match. The constructor cuts the number space at every prefix's
 * start and end, finds the longest place and carrier prefix at each cut, and merges neighbouring
 * cuts with the same answer. lookup then finds the last cut at or below the number.
 */
#include "NumberData.h"

#include "ProvinceNames.h"

#include <algorithm>
#include <bson/bson.h>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace {

constexpr int Digits = 11;
// Every 11-digit number, leading zeros included, lies below this.
constexpr std::uint64_t NumberSpace = 100000000000ULL; // 10^11

// No overflow for any exponent up to Digits, since 10^11 fits easily in 64 bits.
std::uint64_t power10(int exponent)
{
    std::uint64_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

bool allDigits(std::string_view text)
{
    // Empty text is not a number, so an empty prefix is dropped.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass only digits of at most 11 characters, so the value stays below NumberSpace.
std::uint64_t toNumber(std::string_view digits)
{
    std::uint64_t value = 0;
    for (char c : digits)
        value = value * 10 + std::uint64_t(c - '0');
    return value;
}

// Text to index, index 0 standing for "none".
template <typename T> struct Interner {
    // Index 0 is a default value that stands for "none" and never matches a key.
    std::vector<T> values{T{}};
    std::unordered_map<std::string, std::uint32_t> indexOf;

    // A repeated key returns its first index and the new value is dropped.
    std::uint32_t add(const std::string& key, T value)
    {
        auto [it, inserted] = indexOf.emplace(key, std::uint32_t(values.size()));
        if (inserted)
            values.push_back(std::move(value));
        return it->second;
    }
};

// For each prefix in `map`: its value's index, by prefix.
template <typename T, typename Make>
std::unordered_map<std::string, std::uint32_t> indexPrefixes(const NumberData::PrefixMap& map,
                                                             Interner<T>& interner, Make make)
{
    // Keys that are not digits or are longer than 11 are dropped; texts that repeat share one
    // interned index.
    std::unordered_map<std::string, std::uint32_t> byPrefix;
    for (const auto& [prefix, text] : map)
        if (allDigits(prefix) && prefix.size() <= Digits)
            byPrefix.emplace(prefix, interner.add(text, make(text)));
    return byPrefix;
}

// Tries the whole number, then one digit shorter each time: "13812345678" tries eleven lengths
// down to "1". Returns 0 when none matches.
std::uint32_t longestPrefix(const std::unordered_map<std::string, std::uint32_t>& byPrefix,
                            const std::string& number)
{
    for (std::size_t length = number.size(); length > 0; --length) {
        auto it = byPrefix.find(number.substr(0, length));
        if (it != byPrefix.end())
            return it->second;
    }
    return 0;
}

} // namespace

std::optional<NumberData::PrefixMap> NumberData::readBson(const std::string& file,
                                                          std::string& error)
{
    // The whole file is read into memory; bson_init_static reads from those bytes without copying
    // them, and they stay alive to the end of this function.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open " + file;
        return std::nullopt;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bson_t document;
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size()) ||
        !bson_validate(&document, BSON_VALIDATE_UTF8, nullptr)) {
        error = "not a valid BSON document: " + file;
        return std::nullopt;
    }
    PrefixMap map;
    bson_iter_t it;
    if (!bson_iter_init(&it, &document)) {
        error = "cannot read " + file;
        return std::nullopt;
    }
    // Values that are not strings are skipped, but a string that is not UTF-8 fails the whole
    // file.
    while (bson_iter_next(&it)) {
        if (!BSON_ITER_HOLDS_UTF8(&it))
            continue;
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&it, &length);
        // Answers are JSON text: a value that is not UTF-8 would make them unreadable.
        if (!bson_utf8_validate(text, length, false)) {
            error = "text that is not UTF-8 in " + file;
            return std::nullopt;
        }
        map.emplace(bson_iter_key(&it), std::string(text, length));
    }
    // A file with no usable string values is an error rather than empty data.
    if (map.empty()) {
        error = "no prefixes in " + file;
        return std::nullopt;
    }
    return map;
}

std::optional<NumberData> NumberData::load(const std::string& geocodesFile,
                                           const std::string& carrierFile, std::string& error)
{
    // The first file that fails sets the error; the second is not read.
    const std::optional<PrefixMap> geocodes = readBson(geocodesFile, error);
    if (!geocodes)
        return std::nullopt;
    const std::optional<PrefixMap> carriers = readBson(carrierFile, error);
    if (!carriers)
        return std::nullopt;
    return NumberData(*geocodes, *carriers);
}

NumberData::NumberData(const PrefixMap& geocodes, const PrefixMap& carriers)
{
    Interner<Place> places;
    Interner<std::string> carrierNames;
    const auto placeByPrefix = indexPrefixes(geocodes, places, [](const std::string& text) {
        ProvinceNames::Place split = ProvinceNames::split(text);
        return Place{std::move(split.province), std::move(split.city)};
    });
    const auto carrierByPrefix =
        indexPrefixes(carriers, carrierNames, [](const std::string& text) { return text; });

    // Every prefix covers one interval of the 11-digit numbers; between two consecutive
    // interval ends the longest matching prefix cannot change.
    std::vector<std::uint64_t> bounds = {0};
    for (const auto* byPrefix : {&placeByPrefix, &carrierByPrefix})
        for (const auto& entry : *byPrefix) {
            // Prefix "138" has width 10^8, so it covers 13800000000 up to, not including,
            // 13900000000.
            const std::uint64_t width = power10(Digits - int(entry.first.size()));
            const std::uint64_t first = toNumber(entry.first) * width;
            bounds.push_back(first);
            bounds.push_back(first + width);
        }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::string digits(Digits, '0');
    for (std::uint64_t start : bounds) {
        // The end of a prefix starting with 9 reaches NumberSpace, which is not a number and
        // starts no range.
        if (start >= NumberSpace)
            break;
        std::uint64_t value = start;
        // Writes the cut as 11 zero-padded digits, so cut 5 becomes "00000000005".
        for (int i = Digits - 1; i >= 0; --i, value /= 10)
            digits[std::size_t(i)] = char('0' + value % 10);
        const Range range{longestPrefix(placeByPrefix, digits),
                          longestPrefix(carrierByPrefix, digits)};
        // A cut that changes neither answer is not stored, which keeps the table to one entry per
        // change.
        if (!m_ranges.empty() && m_ranges.back().place == range.place &&
            m_ranges.back().carrier == range.carrier)
            continue;
        m_starts.push_back(start);
        m_ranges.push_back(range);
    }
    m_places = std::move(places.values);
    m_carriers = std::move(carrierNames.values);
}

NumberData::Answer NumberData::lookup(std::string_view number) const
{
    // The first cut is always 0, so upper_bound lands past it for any valid number and the index
    // below is never negative.
    if (number.size() != Digits || !allDigits(number) || m_starts.empty())
        return {};
    const std::uint64_t value = toNumber(number);
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), value);
    const Range& range = m_ranges[std::size_t(after - m_starts.begin()) - 1];
    const Place& place = m_places[range.place];
    // A number with no place answers empty even when a carrier prefix matched.
    if (place.province.empty())
        return {};
    return {place.province, place.city, m_carriers[range.carrier]};
}
