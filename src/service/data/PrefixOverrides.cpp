// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrefixOverrides.h"

#include "CarrierNames.h"
#include "MobileSegments.h"
#include "PlaceCodes.h"
#include "ProvinceNames.h"

#include <algorithm>
#include <bson/bson.h>

namespace {

// A value from the file as a log line may show it: control characters as \xNN, and cut short,
// so a hostile or broken file cannot move a terminal's cursor or flood the log.
std::string shown(std::string_view value)
{
    // Bytes kept before cutting; an escape adds four characters and the loop after this one may
    // add continuation bytes, so the result can run slightly past 60.
    constexpr std::size_t MaxShown = 60;
    std::string out;
    std::size_t i = 0;
    for (; i < value.size() && out.size() < MaxShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        const bool c1 =
            c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1) {
            // For a C1 control the second byte is shown and the C2 skipped, so U+0085 (C2 85)
            // appears as \x85.
            const unsigned char code = c1 ? static_cast<unsigned char>(value[++i]) : c;
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[code >> 4];
            out += hex[code & 15];
        } else {
            out += char(c);
        }
    }
    // Cut at a character's first byte: the line was checked as UTF-8.
    while (i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80)
        out += value[i++];
    // Anything left after the cut is marked with an ellipsis.
    if (i < value.size())
        out += "…";
    return out;
}

} // namespace

// The log's wording of each kind; kinds about the file as a whole carry no line prefix.
std::string OverridesProblem::english() const
{
    using enum Kind;
    const std::string at = "line " + std::to_string(line) + ": ";
    switch (kind) {
    case Unreadable:
        return value;
    case NoLineEnd:
        return "the file does not end with a line end: it may still be being written (write a "
               "new file and rename it over the old one)";
    case NotUtf8:
        return at + "text that is not UTF-8";
    case FieldCount:
        return at +
               "expected prefix, province, city and carrier separated by tabs, and maybe "
               "area code and zip code, found " +
               value + " fields";
    case PrefixDigits:
        return at + "the prefix \"" + value + "\" is not 3 to 7 digits";
    case PrefixSegment:
        return at + "the prefix \"" + value + "\" is not in a mobile segment (130 to 199)";
    case Province:
        return at + "\"" + value + "\" is not a province-level name";
    case Carrier:
        return at + "\"" + value +
               "\" is not a carrier (移动, 联通, 电信, 广电, or one of them with /虚拟, /物联网 or "
               "/卫星)";
    case AreaCode:
        return at + "\"" + value + "\" is not an area code (0 and 2 or 3 digits)";
    case Zip:
        return at + "\"" + value + "\" is not a zip code (6 digits)";
    case Empty:
        return "holds no overrides: it may be being rewritten (write a new file and rename it over "
               "the old one); a file meant to be empty holds the line \"# empty\"";
    }
    // Reached only for a kind value outside the enum.
    return at;
}

// Scans every line, not only the first, so "# empty" may follow other comments; trailing spaces,
// tabs and a carriage return are ignored, leading ones are not.
bool markedEmpty(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line == "# empty")
            return true;
    }
    return false;
}

Expected<std::vector<PrefixOverride>, OverridesProblem> parseOverrides(std::string_view text)
{
    using enum OverridesProblem::Kind;
    std::vector<PrefixOverride> entries;
    // Counts every line, comments and blank ones included, so the numbers in problems match an
    // editor's.
    int lineNumber = 0;
    // Some editors start a UTF-8 file with a byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // A file cut short, or still being written, would give part of its prefixes.
    if (!text.empty() && text.back() != '\n')
        return Failure{OverridesProblem{NoLineEnd, 0, {}}};
    // An empty text passes the line-end check and gives no entries; telling a deliberately empty
    // file from one being rewritten is left to markedEmpty().
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') // saved by a Windows editor
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;

        // The first bad line stops the parse, its value passed through shown() before it reaches a
        // problem.
        auto refuse = [&](OverridesProblem::Kind kind, std::string_view value = {}) {
            return Failure{OverridesProblem{kind, lineNumber, shown(value)}};
        };
        if (!bson_utf8_validate(line.data(), line.size(), false))
            return refuse(NotUtf8);
        std::vector<std::string_view> fields;
        // Splits at every tab, so a trailing tab adds an empty field: four values and a tab give 5
        // fields and a refusal.
        for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
            fields.push_back(line.substr(0, tab));
            line.remove_prefix(tab + 1);
        }
        fields.push_back(line);
        if (fields.size() != 4 && fields.size() != 6)
            return refuse(FieldCount, std::to_string(fields.size()));
        const std::string_view prefix = fields[0];
        if (prefix.size() < 3 || prefix.size() > 7 ||
            !std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse(PrefixDigits, prefix);
        // The first three digits form the segment number, "1391234" giving 139; the length check
        // above guarantees three digits.
        if (!MobileSegments::isMobile((prefix[0] - '0') * 100 + (prefix[1] - '0') * 10 +
                                      (prefix[2] - '0')))
            return refuse(PrefixSegment, prefix);
        // The normalised forms are stored, so an entry matches what answers give; an empty
        // province means the name was not recognised.
        const ProvinceNames::Place place = ProvinceNames::normalise(fields[1], fields[2]);
        if (place.province.empty())
            return refuse(Province, fields[1]);
        const std::string carrier = CarrierNames::answerName(fields[3]);
        if (carrier.empty())
            return refuse(Carrier, fields[3]);
        // In a six-field line either code may be empty, and an empty one is not checked.
        const std::string_view areaCode = fields.size() == 6 ? fields[4] : std::string_view();
        const std::string_view zip = fields.size() == 6 ? fields[5] : std::string_view();
        if (!areaCode.empty() && !PlaceCodes::isAreaCode(areaCode))
            return refuse(AreaCode, areaCode);
        if (!zip.empty() && !PlaceCodes::isZip(zip))
            return refuse(Zip, zip);
        entries.push_back({std::string(prefix), place.province, place.city, carrier,
                           std::string(areaCode), std::string(zip)});
    }
    return entries;
}
