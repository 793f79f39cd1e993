// SPDX-License-Identifier: GPL-3.0-or-later
#include "CityCodes.h"

#include "DataText.h"
#include "PlaceCodes.h"
#include "ProvinceNames.h"
#include "text/GuardedFile.h"

#include <bson/bson.h>

namespace {

constexpr std::string_view magic = "lumivo-city-codes";
constexpr std::string_view version = "1";
constexpr std::string_view provenanceMark = "# provenance: ";
constexpr std::string_view aliasMagic = "lumivo-city-aliases";
constexpr std::string_view aliasVersion = "1";

bool isUtf8(std::string_view text)
{
    // The last argument is false, so an embedded NUL byte makes the text invalid.
    return bson_utf8_validate(text.data(), text.size(), false);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The one entry of `province` whose name begins with `name`, or null when none or several do.
template <typename Map>
const typename Map::mapped_type* uniqueBeginning(const Map& map, const std::string& province,
                                                 const std::string& name)
{
    const typename Map::mapped_type* found = nullptr;
    // Every key of this province that begins with `name` sorts at or just after (province, name),
    // so the walk starts at lower_bound and stops at the first key of another province or with
    // another beginning. An exact key also counts as a beginning.
    for (auto it = map.lower_bound({province, name});
         it != map.end() && it->first.first == province && startsWith(it->first.second, name);
         ++it) {
        // A second match means the beginning is ambiguous, so there is no answer rather than an
        // arbitrary one.
        if (found)
            return nullptr;
        found = &it->second;
    }
    return found;
}

} // namespace

std::string CityCodes::Table::write() const
{
    std::string body;
    // Fields are written without escaping, so tabs or newlines inside a value would corrupt the
    // line layout that parse() expects.
    for (const Entry& entry : entries)
        body += entry.province + '\t' + entry.city + '\t' + entry.county + '\t' + entry.areaCode +
                '\t' + entry.zip + '\n';
    std::string out = "# Telephone area codes and zip codes of China's cities and their counties: "
                      "province, city, county, area code, zip code.\n";
    out += std::string(provenanceMark) + provenance + '\n';
    // The count, length and checksum all cover only the body below the header, so comments and
    // provenance can change without breaking the seal.
    out += std::string(magic) + '\t' + std::string(version) +
           "\tentries=" + std::to_string(entries.size()) +
           "\tbytes=" + std::to_string(body.size()) + "\tsha256=" + DataText::sha256Hex(body) +
           '\n';
    return out + body;
}

Expected<CityCodes::Table, std::string> CityCodes::Table::parse(std::string_view text)
{
    Table table;
    std::string_view line;
    // Leading '#' lines are skipped, and the provenance is taken from the marked one, the last
    // such line winning. If only comments remain, `line` keeps the last of them and the header
    // check refuses it.
    while (DataText::nextLine(text, line) && startsWith(line, "#"))
        if (startsWith(line, provenanceMark))
            table.provenance = std::string(line.substr(provenanceMark.size()));
    const std::vector<std::string_view> header = DataText::fields(line);
    if (header.size() < 2 || header[0] != magic || header[1] != version) {
        return Failure{"not a city table (no \"lumivo-city-codes 1\" header)"};
    }
    const std::optional<DataText::Seal> seal = DataText::sealOf(header);
    if (!seal)
        return Failure{"the header lacks entries, bytes or sha256"};
    const std::size_t entries = seal->entries;
    // nextLine has consumed the header, so `text` is exactly the body that the seal's bytes and
    // sha256 describe.
    if (text.size() != seal->bytes || DataText::sha256Hex(text) != seal->sha256) {
        return Failure{"checksum does not match: the file was changed or damaged"};
    }
    std::size_t lineNumber = 0;
    while (DataText::nextLine(text, line)) {
        ++lineNumber;
        const std::vector<std::string_view> field = DataText::fields(line);
        auto refuse = [&](const char* why) {
            return Failure{"entry " + std::to_string(lineNumber) + " after the header: " + why};
        };
        // Exactly five fields are required, even when the county and codes are empty; only the
        // city must not be empty.
        if (field.size() != 5 || field[1].empty())
            return refuse("an entry is province, city, county, area code and zip code");
        if (!isUtf8(line))
            return refuse("text that is not UTF-8");
        // The province must already be in the form normalise() gives back for it, since lookups
        // join on that exact string.
        if (ProvinceNames::normalise(field[0], field[1]).province != field[0])
            return refuse("not a province-level short name");
        // Empty codes are allowed, and only non-empty ones are checked for form.
        if ((!field[3].empty() && !PlaceCodes::isAreaCode(field[3])) ||
            (!field[4].empty() && !PlaceCodes::isZip(field[4])))
            return refuse("an area code is 0 and 2 or 3 digits, a zip code 6 digits");
        table.entries.push_back({std::string(field[0]), std::string(field[1]),
                                 std::string(field[2]), std::string(field[3]),
                                 std::string(field[4])});
    }
    // The line count is checked after every line has passed, so a bad entry is reported before a
    // count mismatch.
    if (table.entries.size() != entries) {
        return Failure{"the body does not hold the entries its header counts"};
    }
    return table;
}

std::string CityCodes::AliasList::write() const
{
    // The header is rebuilt from the current body and aliases, so a body edited by hand gets a
    // fresh count, length and checksum here.
    return head + std::string(aliasMagic) + '\t' + std::string(aliasVersion) +
           "\tentries=" + std::to_string(aliases.size()) +
           "\tbytes=" + std::to_string(body.size()) + "\tsha256=" + DataText::sha256Hex(body) +
           '\n' + body;
}

Expected<CityCodes::AliasList, std::string> CityCodes::AliasList::parse(std::string_view text)
{
    AliasList list;
    std::string_view line;
    int lineNumber = 0;
    // Each comment line is counted, so later error messages give line numbers of the whole file.
    while (DataText::nextLine(text, line) && startsWith(line, "#")) {
        ++lineNumber;
        list.head += std::string(line) + '\n';
    }
    // This counts the header line itself; the body starts on the line after it.
    ++lineNumber;
    const std::vector<std::string_view> header = DataText::fields(line);
    if (header.size() < 2 || header[0] != aliasMagic || header[1] != aliasVersion)
        return Failure{"not a city alias list (no \"lumivo-city-aliases 1\" header)"};
    const std::optional<DataText::Seal> seal = DataText::sealOf(header);
    if (!seal)
        return Failure{"the header lacks entries, bytes or sha256"};
    const std::size_t entries = seal->entries;
    // A body shorter than the sealed length is reported as truncated. A longer body, or one of the
    // right length with another hash, is reported as damaged.
    if (text.size() < seal->bytes)
        return Failure{"truncated: " + std::to_string(text.size()) + " of " +
                       std::to_string(seal->bytes) + " bytes"};
    if (text.size() > seal->bytes || DataText::sha256Hex(text) != seal->sha256)
        return Failure{"checksum does not match: the file was changed or damaged"};
    Expected<std::vector<Alias>, std::string> aliases = parseAliases(text, lineNumber + 1);
    if (!aliases)
        return Failure{aliases.reason()};
    if (aliases->size() != entries)
        return Failure{"the body does not hold the entries its header counts"};
    // The body is kept verbatim, with its comments, so write() reproduces the hand-kept file.
    list.body = std::string(text);
    list.aliases = std::move(*aliases);
    return list;
}

Expected<CityCodes::AliasList, std::string> CityCodes::AliasList::parseEdited(std::string_view text)
{
    AliasList list;
    std::string_view rest = text, line;
    int lineNumber = 0;
    while (DataText::nextLine(rest, line)) {
        ++lineNumber;
        // The header line is dropped, and the body starts after it.
        if (startsWith(line, aliasMagic)) { // the old header, made anew
            text = rest;
            break;
        }
        // The blank line is consumed and belongs to neither the head nor the body.
        if (line.empty() || line == "\r") { // the blank line that ends the head
            text = rest;
            break;
        }
        // The first alias line ends the head without being consumed; `text` still starts at it,
        // and the count is stepped back so that line gets its own number.
        if (!startsWith(line, "#")) {
            --lineNumber;
            break;
        }
        list.head += std::string(line) + '\n';
        text = rest;
    }
    // No count or checksum is checked here, since an edited list may have none; each line only has
    // to parse.
    Expected<std::vector<Alias>, std::string> aliases = parseAliases(text, lineNumber + 1);
    if (!aliases)
        return Failure{aliases.reason()};
    list.body = std::string(text);
    // The body is made to end in a newline, so the file written from it ends with a line end.
    if (!list.body.empty() && list.body.back() != '\n')
        list.body += '\n';
    list.aliases = std::move(*aliases);
    return list;
}

Expected<std::vector<CityCodes::Alias>, std::string> CityCodes::parseAliases(std::string_view text,
                                                                             int firstLine)
{
    std::vector<Alias> aliases;
    std::string_view line;
    // Starting one below `firstLine` makes the first line read carry `firstLine`.
    int lineNumber = firstLine - 1;
    while (DataText::nextLine(text, line)) {
        ++lineNumber;
        // A trailing CR is dropped, so lists saved with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string_view> field = DataText::fields(line);
        if (field.size() != 3 || field[1].empty() || field[2].empty() || !isUtf8(line) ||
            ProvinceNames::normalise(field[0], {}).province != field[0]) {
            return Failure{
                "line " + std::to_string(lineNumber) +
                ": expected a province's short name, a place and its name in the city table, "
                "separated by tabs"};
        }
        aliases.push_back({std::string(field[0]), std::string(field[1]), std::string(field[2])});
    }
    return aliases;
}

CityCodes::CityCodes(std::vector<Entry> entries, std::vector<Alias> aliases)
{
    for (Entry& entry : entries) {
        Codes codes{std::move(entry.areaCode), std::move(entry.zip)};
        // A county entry is keyed by the county's own name; its city does not appear in the key.
        // Because emplace never overwrites, the first entry for a repeated key wins.
        if (entry.county.empty())
            m_cities.emplace(Key{entry.province, std::move(entry.city)}, std::move(codes));
        else
            m_counties.emplace(Key{std::move(entry.province), std::move(entry.county)},
                               std::move(codes));
    }
    for (Alias& alias : aliases)
        m_aliases.emplace(Key{std::move(alias.province), std::move(alias.name)},
                          std::move(alias.target));
}

Expected<CityCodes, std::string> CityCodes::read(const std::string& tablePath,
                                                 const std::string& aliasesPath)
{
    // Both files are read before either is parsed, so a read failure is reported before any format
    // error.
    const Expected<std::string, GuardedFile::Problem> tableBytes =
        GuardedFile::readSettled(tablePath, DataText::MaxDataFileBytes);
    if (!tableBytes)
        return Failure{DataText::cannotRead(tablePath, tableBytes.reason())};
    const Expected<std::string, GuardedFile::Problem> aliasBytes =
        GuardedFile::readSettled(aliasesPath, DataText::MaxDataFileBytes);
    if (!aliasBytes)
        return Failure{DataText::cannotRead(aliasesPath, aliasBytes.reason())};
    Expected<Table, std::string> table = Table::parse(*tableBytes);
    if (!table)
        return Failure{tablePath + ": " + table.reason()};
    Expected<AliasList, std::string> aliases = AliasList::parse(*aliasBytes);
    if (!aliases)
        return Failure{aliasesPath + ": " + aliases.reason()};
    // Only the entries and aliases are kept; the provenance and the alias file's head and body are
    // not.
    return CityCodes(std::move(table->entries), std::move(aliases->aliases));
}

void CityCodes::addKnown(std::string_view province, std::string_view city, Codes codes)
{
    // The first codes given for a place stay; later ones for the same key are ignored.
    m_known.emplace(Key{std::string(province), std::string(city)}, std::move(codes));
}

// Lookup order: known codes first, then an exact city, a unique city beginning, an exact county,
// and a unique county beginning. For example, "兴义" is no city, so it falls through to the county
// "兴义市" if that is the only county of the province beginning with "兴义".
const CityCodes::Codes* CityCodes::fromTable(const std::string& province,
                                             const std::string& name) const
{
    if (const auto it = m_known.find({province, name}); it != m_known.end())
        return &it->second;
    if (const auto it = m_cities.find({province, name}); it != m_cities.end())
        return &it->second;
    if (const Codes* codes = uniqueBeginning(m_cities, province, name))
        return codes;
    if (const auto it = m_counties.find({province, name}); it != m_counties.end())
        return &it->second;
    return uniqueBeginning(m_counties, province, name);
}

CityCodes::Codes CityCodes::find(std::string_view province, std::string_view city) const
{
    // Without both a province and a place, nothing is joined, and both codes come back empty.
    if (province.empty() || city.empty())
        return {};
    std::string name(city);
    const std::string region(province);
    // Known codes are checked under the name as given, before any alias rewrites it, so a data
    // set's own codes for that name win.
    if (const auto it = m_known.find({region, name}); it != m_known.end())
        return it->second;
    // At most one alias step is taken; the target is not looked up as an alias again.
    if (const auto alias = m_aliases.find({region, name}); alias != m_aliases.end())
        name = alias->second;
    const Codes* codes = fromTable(region, name);
    // With no match anywhere, both codes are empty.
    return codes ? *codes : Codes{};
}
