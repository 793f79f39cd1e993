// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Telephone area codes and zip codes of China's cities and counties, to give them to places
// whose prefix data has none. Joined on the province and the place's name: exactly, through a
// short list of aliases (places the data names differently), by a unique beginning ("凉山" for
// "凉山彝族自治州"), or as a county of the province ("兴义" for "兴义市").
class CityCodes {
public:
    struct Codes {
        std::string areaCode; // "0755", or empty
        std::string zip;      // "518000", or empty
        bool complete() const { return !areaCode.empty() && !zip.empty(); }
    };
    // One line of the converted city table: a city when `county` is empty, else a county of it.
    struct Entry {
        std::string province; // short name, as answers give it
        std::string city;     // without a trailing 市, as answers give it
        std::string county;   // as the table names it ("福田区", "兴义市")
        std::string areaCode;
        std::string zip;
    };
    // Another name for a place: `name` in `province` is found as `target`.
    struct Alias {
        std::string province;
        std::string name;
        std::string target;
    };
    struct Table {
        std::string provenance; // one line: repository, commit, file, input checksum
        std::vector<Entry> entries;
        std::string write() const;
        // A refusal says why and, for a bad entry, which one.
        static Expected<Table, std::string> parse(std::string_view bytes);
    };

    // The alias list's file: comment lines saying what it is and under which licence, a header
    // with the count, length and checksum of what follows, then the aliases, kept by hand with
    // comments between them. The header is what a cut or damaged copy is caught by.
    struct AliasList {
        std::string head; // the comment lines above the header, each with its line end
        std::string body; // the lines below it, as written by hand
        std::vector<Alias> aliases;
        std::string write() const;
        // Refused without a header whose count and checksum match the body.
        static Expected<AliasList, std::string> parse(std::string_view bytes);
        // The list as edited by hand, with or without its header, which write() makes anew. The
        // head is the comment lines at the top up to the header, a blank line or an alias.
        static Expected<AliasList, std::string> parseEdited(std::string_view bytes);
    };

    CityCodes() = default;
    CityCodes(std::vector<Entry> entries, std::vector<Alias> aliases);

    // The city table and the alias list from their files; a refusal names the file.
    static Expected<CityCodes, std::string> read(const std::string& tablePath,
                                                 const std::string& aliasesPath);
    // province TAB name TAB target, one a line; # starts a comment. A refusal names the line,
    // counted from `firstLine`.
    static Expected<std::vector<Alias>, std::string> parseAliases(std::string_view text,
                                                                  int firstLine = 1);

    // Codes a prefix data set gives for one of its places; they come before the table's.
    void addKnown(std::string_view province, std::string_view city, Codes codes);
    // Takes the codes `other` was given by addKnown; this one's own stay where both know a place.
    void keepKnown(CityCodes&& other) { m_known.merge(other.m_known); }

    // What is known of the place; either code may be empty.
    Codes find(std::string_view province, std::string_view city) const;

private:
    using Key = std::pair<std::string, std::string>;
    const Codes* fromTable(const std::string& province, const std::string& name) const;

    std::map<Key, Codes> m_known;
    std::map<Key, std::string> m_aliases;
    std::map<Key, Codes> m_cities;   // by province and city
    std::map<Key, Codes> m_counties; // by province and county
};
