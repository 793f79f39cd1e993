// SPDX-License-Identifier: GPL-3.0-or-later
// The city table and the alias list: any bytes, as a whole table, as the body under a header
// that matches it, and as an alias list; then places looked up in what was accepted.
#include "FuzzCheck.h"
#include "data/CityCodes.h"
#include "data/DataText.h"
#include "data/PlaceCodes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string withHeader(std::string_view body)
{
    std::size_t entries = 0;
    for (char c : body)
        entries += c == '\n';
    if (!body.empty() && body.back() != '\n')
        ++entries;
    return "lumivo-city-codes\t1\tentries=" + std::to_string(entries) +
           "\tbytes=" + std::to_string(body.size()) + "\tsha256=" + DataText::sha256Hex(body) +
           "\n" + std::string(body);
}

void checkTable(std::string_view bytes, const std::vector<CityCodes::Alias>& aliases)
{
    const Expected<CityCodes::Table, std::string> table = CityCodes::Table::parse(bytes);
    if (!table) {
        FUZZ_CHECK(!table.reason().empty());
        return;
    }
    // What was accepted writes back to a table that reads the same.
    const Expected<CityCodes::Table, std::string> again = CityCodes::Table::parse(table->write());
    FUZZ_CHECK(again && again->entries.size() == table->entries.size());
    const CityCodes codes(table->entries, aliases);
    for (const CityCodes::Entry& entry : table->entries)
        for (const std::string& name : {entry.city, entry.county, entry.city.substr(0, 3)}) {
            const CityCodes::Codes found = codes.find(entry.province, name);
            FUZZ_CHECK(found.areaCode.empty() || PlaceCodes::isAreaCode(found.areaCode));
            FUZZ_CHECK(found.zip.empty() || PlaceCodes::isZip(found.zip));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto aliases = CityCodes::parseAliases(input);
    FUZZ_CHECK(aliases || aliases.reason().rfind("line ", 0) == 0);
    const std::vector<CityCodes::Alias> none;
    checkTable(input, aliases ? *aliases : none);
    checkTable(withHeader(input), aliases ? *aliases : none);
    return 0;
}
