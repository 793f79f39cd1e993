// SPDX-License-Identifier: GPL-3.0-or-later
// Prefix files and overrides files: any bytes, as a whole file and as the body under a header
// that matches it, so the checks past the checksum are reached too.
#include "FuzzCheck.h"
#include "data/MobileSegments.h"
#include "data/PlaceCodes.h"
#include "data/PrefixFile.h"
#include "data/PrefixOverrides.h"

#include <algorithm>
#include <bson/bson.h>
#include <charconv>
#include <cstdint>
#include <openssl/sha.h>
#include <string>
#include <string_view>

namespace {

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    for (unsigned char byte : digest)
        out += "0123456789abcdef"[byte >> 4], out += "0123456789abcdef"[byte & 15];
    return out;
}

// A header that counts the body the way a converter would have: lines starting with a digit
// are runs, the others places.
std::string withHeader(std::string_view body)
{
    std::size_t places = 0, runs = 0, records = 0;
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            ++runs;
            std::size_t count = 0;
            if (line.size() > 8)
                std::from_chars(line.data() + 8, line.data() + line.size(), count);
            records += count;
        } else {
            ++places;
        }
    }
    return "lumivo-prefixes\t1\treleased=1\trecords=" + std::to_string(records) +
           "\tplaces=" + std::to_string(places) + "\truns=" + std::to_string(runs) +
           "\tbytes=" + std::to_string(body.size()) + "\tsha256=" + sha256Hex(body) + "\n" +
           std::string(body);
}

void checkPrefixFile(std::string_view bytes)
{
    const Expected<PrefixFile, std::string> file = PrefixFile::parse(bytes);
    if (!file) {
        FUZZ_CHECK(!file.reason().empty());
        return;
    }
    // What was accepted writes back to a file that reads the same.
    const Expected<PrefixFile, std::string> again = PrefixFile::parse(file->write());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->released == file->released && again->records() == file->records());
    FUZZ_CHECK(again->places.size() == file->places.size() &&
               again->runs.size() == file->runs.size());
    std::uint64_t nextFree = 0;
    for (const PrefixFile::Run& run : file->runs) {
        FUZZ_CHECK(run.first >= nextFree && run.count > 0 && run.place < file->places.size());
        nextFree = std::uint64_t(run.first) + run.count;
    }
    FUZZ_CHECK(nextFree <= 10000000);
    for (const PrefixFile::Place& place : file->places) {
        for (const std::string* text : {&place.province, &place.city, &place.carrier})
            FUZZ_CHECK(bson_utf8_validate(text->data(), text->size(), false));
        FUZZ_CHECK(place.areaCode.empty() || PlaceCodes::isAreaCode(place.areaCode));
        FUZZ_CHECK(place.zip.empty() || PlaceCodes::isZip(place.zip));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkPrefixFile(input);
    checkPrefixFile(withHeader(input));

    const auto overrides = parseOverrides(input);
    if (!overrides) {
        const std::string error = overrides.reason().english();
        // A line's fault names the line; a cut file is refused as a whole.
        FUZZ_CHECK(error.rfind("line ", 0) == 0 ||
                   (!input.empty() && input.back() != '\n' &&
                    error.rfind("the file does not end with a line end", 0) == 0));
        return 0;
    }
    for (const PrefixOverride& entry : *overrides) {
        FUZZ_CHECK(entry.prefix.size() >= 3 && entry.prefix.size() <= 7);
        FUZZ_CHECK(MobileSegments::isMobile(std::stoi(entry.prefix.substr(0, 3))));
        FUZZ_CHECK(entry.areaCode.empty() || PlaceCodes::isAreaCode(entry.areaCode));
        FUZZ_CHECK(entry.zip.empty() || PlaceCodes::isZip(entry.zip));
        FUZZ_CHECK(!entry.province.empty() && !entry.carrier.empty());
        FUZZ_CHECK(bson_utf8_validate(entry.city.data(), entry.city.size(), false));
    }
    return 0;
}
