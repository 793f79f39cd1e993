// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrefixFile.h"

#include "CarrierNames.h"
#include "DataText.h"
#include "PlaceCodes.h"
#include "ProvinceNames.h"
#include "text/GuardedFile.h"

#include <algorithm>
#include <bson/bson.h>
#include <charconv>

namespace {

using DataText::fields;
using DataText::headerValue;
using DataText::nextLine;
using DataText::sha256Hex;

// The header's first two tab-separated fields; parse() splits this at the tab and compares each
// half on its own.
constexpr std::string_view magic = "lumivo-prefixes\t1";
constexpr std::string_view provenanceMark = "# provenance: ";
constexpr std::string_view lineageMark = "# lineage: ";
constexpr std::uint32_t PrefixSpace = 10000000; // seven digits

// Whole-field parse: fails on empty text, on any trailing character and on out-of-range values;
// unsigned types also refuse a minus sign.
template <typename T> bool number(std::string_view text, T& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

// Sum of the run counts, that is, how many seven-digit prefixes are covered; written into the
// header as records and checked against it on parse.
std::size_t PrefixFile::records() const
{
    std::size_t total = 0;
    for (const Run& run : runs)
        total += run.count;
    return total;
}

void PrefixFile::setPrefixes(const std::map<std::uint32_t, Place>& byPrefix)
{
    places.clear();
    runs.clear();
    std::map<std::string, std::uint32_t> placeIndex;
    const Place* previous = nullptr;
    // byPrefix is ordered, so 1300000, 1300001 and 1300002 with one place become one run of count
    // 3, and a gap at 1300003 starts a new run even for the same place.
    for (const auto& [prefix, place] : byPrefix) {
        // runs.back() exists whenever previous is set; previous points into byPrefix, which
        // outlives the loop.
        if (previous && *previous == place && runs.back().first + runs.back().count == prefix) {
            ++runs.back().count;
            continue;
        }
        // All five fields joined by tabs make the key, so places differing only in their codes
        // stay apart and identical ones share one index.
        const std::string key = place.province + '\t' + place.city + '\t' + place.carrier + '\t' +
                                place.areaCode + '\t' + place.zip;
        const auto [it, fresh] = placeIndex.emplace(key, std::uint32_t(places.size()));
        if (fresh)
            places.push_back(place);
        runs.push_back({prefix, 1, it->second});
        previous = &place;
    }
}

std::string PrefixFile::write() const
{
    // The body is built before the header because the header states its byte count and sha256.
    std::string body;
    for (const Place& place : places) {
        body += place.province + '\t' + place.city + '\t' + place.carrier;
        // Places without codes keep three fields, so a data set without any reads as before.
        if (!place.areaCode.empty() || !place.zip.empty())
            body += '\t' + place.areaCode + '\t' + place.zip;
        body += '\n';
    }
    for (const Run& run : runs)
        body += std::to_string(run.first) + '\t' + std::to_string(run.count) + '\t' +
                std::to_string(run.place) + '\n';
    // The summary line mentions area and zip codes only when at least one place has one.
    const bool codes = std::any_of(places.begin(), places.end(), [](const Place& place) {
        return !place.areaCode.empty() || !place.zip.empty();
    });
    std::string out = codes ? "# Province, city, carrier, area code and zip code of seven-digit "
                              "prefixes of Chinese mobile numbers: places, then runs of prefixes "
                              "(first, count, place).\n"
                            : "# Province, city and carrier of seven-digit prefixes of Chinese "
                              "mobile numbers: places, then runs of prefixes (first, count, "
                              "place).\n";
    out += std::string(provenanceMark) + provenance + '\n';
    if (!lineage.empty())
        out += std::string(lineageMark) + lineage + '\n';
    // records counts prefixes, runs counts lines; parse() refuses a body that does not match each
    // count written here.
    out += std::string(magic) + "\treleased=" + std::to_string(released) +
           "\trecords=" + std::to_string(records()) + "\tplaces=" + std::to_string(places.size()) +
           "\truns=" + std::to_string(runs.size()) + "\tbytes=" + std::to_string(body.size()) +
           "\tsha256=" + sha256Hex(body) + '\n';
    return out + body;
}

Expected<PrefixFile, std::string> PrefixFile::parse(std::string_view text)
{
    PrefixFile file;
    std::string_view line;
    // Comment lines before the header are read only for provenance and lineage; the first line not
    // starting with # must be the header.
    while (nextLine(text, line) && line.substr(0, 1) == "#") {
        if (line.substr(0, provenanceMark.size()) == provenanceMark)
            file.provenance = std::string(line.substr(provenanceMark.size()));
        if (line.substr(0, lineageMark.size()) == lineageMark)
            file.lineage = std::string(line.substr(lineageMark.size()));
    }
    const std::vector<std::string_view> header = fields(line);
    if (header.size() < 2 || header[0] != magic.substr(0, magic.find('\t')) ||
        header[1] != magic.substr(magic.find('\t') + 1)) {
        return Failure{"not a prefix file (no \"lumivo-prefixes 1\" header)"};
    }
    // The counts are bounded by bytes before anything is reserved, each alone first so the
    // products cannot wrap: with bytes = 100 at most 25 places or 8 runs fit, and 10 places with 5
    // runs use exactly 100.
    std::size_t records = 0, places = 0, runs = 0, bytes = 0;
    const std::string_view sha256 = headerValue(header, "sha256");
    if (!number(headerValue(header, "released"), file.released) ||
        !number(headerValue(header, "records"), records) ||
        !number(headerValue(header, "places"), places) ||
        !number(headerValue(header, "runs"), runs) ||
        !number(headerValue(header, "bytes"), bytes) || sha256.empty()) {
        return Failure{"the header lacks released, records, places, runs, bytes or sha256"};
    }
    // Shortest lines: "p\t\t\n" for a place, "1300000\t1\t0\n" for a run.
    if (file.released < 0 || places > bytes / 4 || runs > bytes / 12 ||
        places * 4 + runs * 12 > bytes) {
        return Failure{"the header's counts do not fit its body"};
    }
    // text now holds only the body: fewer bytes than the header states means a cut copy, more is
    // refused together with a checksum mismatch below.
    if (text.size() < bytes) {
        return Failure{"truncated: " + std::to_string(text.size()) + " of " +
                       std::to_string(bytes) + " bytes"};
    }
    if (text.size() > bytes || sha256Hex(text) != sha256) {
        return Failure{"checksum does not match: the file was changed or damaged"};
    }

    // The body is the converter's own output; these checks keep a hand-made one honest too.
    std::size_t lineNumber = 0;
    auto refuse = [&](const std::string& why) {
        return Failure{"entry " + std::to_string(lineNumber) + " after the header: " + why};
    };
    file.places.reserve(places);
    // Exactly `places` lines are read as places and every later line as a run; a body with too few
    // lines is caught by the count check at the end.
    while (file.places.size() < places && nextLine(text, line)) {
        ++lineNumber;
        const std::vector<std::string_view> place = fields(line);
        // Three fields, or five with codes, as write() produces them; an empty province is
        // refused.
        if ((place.size() != 3 && place.size() != 5) || place[0].empty())
            return refuse("a place is province, city and carrier, then area code and zip code");
        for (std::string_view value : place)
            if (!bson_utf8_validate(value.data(), value.size(), false))
                return refuse("text that is not UTF-8");
        // Answers say only what the converter would have written.
        if (ProvinceNames::normalise(place[0], place[1]).province != place[0])
            return refuse("not a province-level short name");
        if (CarrierNames::answerName(place[2]) != place[2])
            return refuse("not a carrier's name");
        const std::string_view areaCode = place.size() == 5 ? place[3] : std::string_view();
        const std::string_view zip = place.size() == 5 ? place[4] : std::string_view();
        if ((!areaCode.empty() && !PlaceCodes::isAreaCode(areaCode)) ||
            (!zip.empty() && !PlaceCodes::isZip(zip)))
            return refuse("an area code is 0 and 2 or 3 digits, a zip code 6 digits");
        file.places.push_back({std::string(place[0]), std::string(place[1]), std::string(place[2]),
                               std::string(areaCode), std::string(zip)});
    }
    file.runs.reserve(runs);
    std::uint32_t nextFree = 0;
    while (nextLine(text, line)) {
        ++lineNumber;
        // Three numbers a line, so no field list is built for each of many lines.
        const std::size_t tab1 = line.find('\t');
        // tab2 stays npos when there is no first tab, so the one npos test below covers both tabs
        // missing.
        const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        Run value{};
        // tab1 == 7 makes the prefix exactly seven characters, as in "1300000\t12\t0"; the count
        // field runs from index 8 up to tab2.
        if (tab1 != 7 || tab2 == std::string_view::npos ||
            !number(line.substr(0, 7), value.first) ||
            !number(line.substr(8, tab2 - 8), value.count) ||
            !number(line.substr(tab2 + 1), value.place))
            return refuse("a run is a seven-digit prefix, a count and a place");
        // nextFree is one past the previous run, so runs must ascend without overlapping; the
        // bound is a subtraction so first + count cannot wrap: first 9999990 allows a count of at
        // most 10.
        if (value.first < nextFree || value.count == 0 || value.count > PrefixSpace - value.first)
            return refuse("runs must be in order, not overlap and stay within seven digits");
        if (value.place >= file.places.size())
            return refuse("no such place");
        nextFree = value.first + value.count;
        file.runs.push_back(value);
    }
    // records is checked last because it needs every run summed.
    if (file.places.size() != places || file.runs.size() != runs || file.records() != records) {
        return Failure{"the body does not hold the places, runs and records its header counts"};
    }
    return file;
}

Expected<PrefixFile, std::string> PrefixFile::read(const std::string& path)
{
    // Errors from reading and from parsing both come back starting with the path.
    const Expected<std::string, GuardedFile::Problem> bytes =
        GuardedFile::readSettled(path, DataText::MaxDataFileBytes);
    if (!bytes)
        return Failure{DataText::cannotRead(path, bytes.reason())};
    Expected<PrefixFile, std::string> file = parse(*bytes);
    if (!file)
        return Failure{path + ": " + file.reason()};
    return file;
}
