// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CityCodes.h"
#include "PrefixOverrides.h"
#include "text/Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Province, city, carrier, area code and zip code of Chinese mobile numbers, merged from several
// sources of prefixes: the longest matching prefix wins, between two of one length the newer
// source, and local overrides win over all; a filling source only answers what the others leave
// open. Merged once into a table on the first seven digits, so a lookup is two array reads.
// Only the mobile segments (1 followed by 3 to 9) are ever placed.
class NumberData {
public:
    struct Answer {
        std::string_view province; // empty: the data does not know where the number is
        std::string_view city;
        std::string_view carrier;  // may be known for a number without a place
        std::string_view areaCode; // "0755"; empty where unknown
        std::string_view zip;      // "518000"; empty where unknown
        long long updateTime = 0;  // release of the source that answered, seconds since 1970
    };

    struct Source {
        std::string name;
        long long released = 0;
        std::size_t prefixes = 0;
    };

    struct Files {
        std::string geocodes; // libphonenumber's +86 geocoder data in Chinese (BSON)
        std::string carriers; // libphonenumber's +86 carrier data in Chinese (BSON)
        long long libphonenumberReleased = 0;
        // The two files' pinned sha256 (lower-case hex): a file changed or damaged since it was
        // fetched is refused.
        std::string geocodesSha256;
        std::string carriersSha256;
        std::string prefixes; // the converted open prefix data (PrefixFile)
        std::string
            fill; // the older prefix data that fills what the others leave open; empty: none
        std::string cityCodes;         // area codes and zip codes by place (CityCodes::Table)
        std::string cityAliases;       // the places that join the city table under another name
        std::string overrides;         // the user's own prefixes (TSV); empty: none
        bool overridesOptional = true; // a missing overrides file is no error
    };
    // Why the overrides were left out of a load; the rest still serves.
    struct OverridesRefused {
        std::string error;        // for the log
        OverridesProblem problem; // the same, in parts
    };
    struct Loaded;
    // Fails when a source cannot be used. Overrides that cannot be used are left out, and the
    // load says why.
    static Expected<Loaded, std::string> load(const Files& files);

    class Builder;

    // `number`: exactly 11 ASCII digits; anything else has no answer.
    Answer lookup(std::string_view number) const;

    const std::vector<Source>& sources() const { return m_sources; }

private:
    NumberData() = default;
    static Expected<Loaded, std::string> loadFiles(const Files& files);

    // A text of m_texts.
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    // Small, so the answers a batch touches stay in cache: the texts live in one buffer.
    struct Stored {
        Text province;
        Text city;
        Text carrier;
        Text areaCode;
        Text zip;
        long long updateTime = 0;
    };
    std::string_view text(Text where) const { return {m_texts.data() + where.offset, where.size}; }

    // Per first three digits: an answer index, or PageBit | the page of the next four digits.
    std::vector<std::uint32_t> m_heads;
    std::vector<std::uint32_t> m_pages; // 10,000 answer indexes a page
    std::vector<Stored> m_answers;
    std::string m_texts; // every distinct text of the answers once
    std::vector<Source> m_sources;
};

// What a load gives: the data, and why the overrides were left out of it, if they were.
struct NumberData::Loaded {
    NumberData data;
    std::optional<OverridesRefused> overridesRefused;
    // The overrides file holds no overrides and no "# empty" line: served as empty at start, but
    // on a reload more likely a file caught between being emptied and written again.
    std::optional<OverridesRefused> overridesEmpty;
};

class NumberData::Builder {
public:
    static constexpr std::uint32_t Untouched = 0xFFFFFFFF; // leaves the place or carrier as is

    enum Kind {
        Data,      // merged by the longest prefix, then the newer source
        Fill,      // answers only where no data source gives a place, or a carrier
        Overrides, // wins over the others at any length
    };
    // Sources may be added in any order.
    int addSource(std::string name, long long released, Kind kind = Data);
    // A place of one source: a province-level short name and a city, with its area code and zip
    // code where the source gives them. An empty province stands for "known, but not placed" and
    // hides what shorter prefixes say.
    std::uint32_t place(int source, std::string_view province, std::string_view city,
                        std::string_view areaCode = {}, std::string_view zip = {});
    std::uint32_t carrier(int source, std::string_view name);

    // `prefix`: 1 to 7 ASCII digits; false for anything else, which is left out.
    bool add(int source, std::string_view prefix, std::uint32_t place, std::uint32_t carrier);
    // `count` seven-digit prefixes from `first`.
    void addRun(int source, std::uint32_t first, std::uint32_t count, std::uint32_t place,
                std::uint32_t carrier);

    // Where the places without codes of their own find them. The codes sources brought before
    // stay, and come before the table's.
    void setCityCodes(CityCodes codes)
    {
        codes.keepKnown(std::move(m_cityCodes));
        m_cityCodes = std::move(codes);
    }
    CityCodes& cityCodes() { return m_cityCodes; }

    NumberData build() const;

private:
    struct Entry {
        std::uint32_t first; // in seven-digit prefixes
        std::uint32_t count;
        std::uint32_t place;
        std::uint32_t carrier;
    };
    struct SourceEntries {
        NumberData::Source source;
        Kind kind = Data;
        std::vector<Entry> byLength[8]; // by the length of the prefix that was given
    };
    struct Value {
        std::string province;
        std::string city; // the carrier's name, for carriers
        std::string areaCode;
        std::string zip;
        long long released = 0;
        bool operator==(const Value&) const = default;
    };

    struct Values {
        std::vector<Value> list{Value{}}; // 0: none
        std::unordered_map<std::string, std::uint32_t> indexOf;
        std::uint32_t intern(Value value);
    };

    std::vector<SourceEntries> m_sources;
    CityCodes m_cityCodes;
    Values m_places;
    Values m_carriers;
};
