// SPDX-License-Identifier: GPL-3.0-or-later
// lumivo-convert-city-codes: turns a table of China's administrative divisions
// ("adcode|parent|level|province|city|county|longitude|latitude|area code|zip code", UTF-8) into
// the city table the service joins places with; with --aliases, writes the header of the alias
// list kept by hand anew. scripts/convert-city-codes runs it.
#include "ConverterOutput.h"
#include "data/CityCodes.h"
#include "data/DataText.h"
#include "data/PlaceCodes.h"
#include "data/ProvinceNames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {

// Prints the message with the tool's prefix to stderr and returns 1, so callers can return it
// straight from main as the exit status.
int fail(const std::string& message)
{
    std::fprintf(stderr, "lumivo-convert-city-codes: %s\n", message.c_str());
    return 1;
}

// Keeps empty fields and always yields at least one part: "a||b" gives "a", "" and "b", and an
// empty text gives one empty part, so a line with nine separators gives exactly ten fields.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// The alias list, edited by hand, with a header that counts and checksums it as it now reads.
int sealAliases(const QString& path)
{
    // A failed open short-circuits before the size test; a file above 64 << 20 bytes (67,108,864)
    // is refused unread.
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly) || input.size() > (64 << 20))
        return fail("cannot read " + path.toStdString() + " (or larger than 64 MiB)");
    // The list is parsed as edited, then written back over the same path with its header computed
    // anew from what was parsed.
    const Expected<CityCodes::AliasList, std::string> list =
        CityCodes::AliasList::parseEdited(input.readAll().toStdString());
    if (!list)
        return fail(path.toStdString() + ": " + list.reason());
    if (const auto written = ConverterOutput::write(path, list->write()); !written)
        return fail(written.reason());
    std::printf("%zu aliases\n", list->aliases.size());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts a table of administrative divisions into the city table."));
    const QCommandLineOption repository = ConverterOutput::repositoryOption();
    const QCommandLineOption commit = ConverterOutput::commitOption();
    const QCommandLineOption file = ConverterOutput::fileOption();
    const QCommandLineOption aliases(
        QStringLiteral("aliases"),
        QStringLiteral("Write the header of the alias list, edited by hand, anew (in place)."),
        QStringLiteral("LIST"));
    parser.addOptions({repository, commit, file, aliases});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("table"), QStringLiteral("ChinaAdCode.txt"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The city table."));
    parser.process(app);
    // The alias mode applies only with no positional arguments; --aliases given together with a
    // table and output falls through to the usage failure below.
    if (parser.isSet(aliases) && parser.positionalArguments().isEmpty())
        return sealAliases(parser.value(aliases));
    if (parser.positionalArguments().size() != 2 || !parser.isSet(repository) ||
        !parser.isSet(commit) || !parser.isSet(file) || parser.isSet(aliases))
        return fail("usage: lumivo-convert-city-codes --repository URL --commit SHA --file PATH "
                    "TABLE OUTPUT, or lumivo-convert-city-codes --aliases LIST");

    QFile input(parser.positionalArguments().at(0));
    if (!input.open(QIODevice::ReadOnly) || input.size() > (64 << 20))
        return fail("cannot read " + input.fileName().toStdString() + " (or larger than 64 MiB)");
    const std::string bytes = input.readAll().toStdString();
    std::string_view text = bytes;
    // A UTF-8 byte order mark is dropped from the view only, so the first line's fields compare
    // cleanly while the checksum below still covers the raw bytes.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    CityCodes::Table table;
    std::size_t lineNumber = 0, skipped = 0;
    std::string_view line;
    // lineNumber counts every line, blank ones included, so error messages match the file's own
    // line numbers and the provenance records the full count.
    while (DataText::nextLine(text, line)) {
        ++lineNumber;
        // Handles CRLF files by dropping one trailing carriage return before the blank-line test.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // Any row without exactly ten fields stops the whole conversion rather than being skipped.
        const std::vector<std::string_view> field = split(line, '|');
        if (field.size() != 10)
            return fail("line " + std::to_string(lineNumber) +
                        ": expected 10 fields separated by |");
        // Provinces (level 1) carry no zip code; cities (2) and counties (3) do.
        if (field[2] != "2" && field[2] != "3")
            continue;
        const ProvinceNames::Place place = ProvinceNames::normalise(field[3], field[4]);
        // Taiwan, Hong Kong and Macau dial from abroad: their codes are not ones an answer gives.
        std::string areaCode(field[8]), zip(field[9]);
        // A code that fails its check is blanked instead of failing the row; only a row left with
        // neither code, or without a province or city after normalising, is skipped and counted.
        if (!PlaceCodes::isAreaCode(areaCode))
            areaCode.clear();
        if (!PlaceCodes::isZip(zip))
            zip.clear();
        if (place.province.empty() || place.city.empty() || (areaCode.empty() && zip.empty())) {
            ++skipped;
            continue;
        }
        // Level 2 rows get an empty county; a level 3 row with an empty sixth field is an error,
        // not a skip.
        const std::string county(field[2] == "3" ? field[5] : std::string_view());
        if (field[2] == "3" && county.empty())
            return fail("line " + std::to_string(lineNumber) + ": a county without a name");
        // Only the city and county names are tested here; a tab or line break in either fails the
        // run.
        for (const std::string& value : {place.city, county})
            if (value.find_first_of("\t\r\n") != std::string::npos)
                return fail("line " + std::to_string(lineNumber) +
                            ": a tab or line break in a name");
        table.entries.push_back({place.province, place.city, county, areaCode, zip});
    }
    // An input yielding no rows fails before anything is written, so the output is never replaced
    // by an empty table.
    if (table.entries.empty())
        return fail("no cities in " + input.fileName().toStdString());
    // The provenance records the command-line source details, the SHA-256 of the bytes as read
    // (BOM included) and the number of lines read.
    table.provenance = "repository=" + parser.value(repository).toStdString() +
                       " commit=" + parser.value(commit).toStdString() +
                       " file=" + parser.value(file).toStdString() +
                       " sha256=" + DataText::sha256Hex(bytes) +
                       " lines=" + std::to_string(lineNumber);

    // The table is written only after every row has passed, so a failure above leaves any existing
    // output untouched by this run.
    if (const auto written =
            ConverterOutput::write(parser.positionalArguments().at(1), table.write());
        !written)
        return fail(written.reason());
    std::printf("%zu cities and counties, %zu without codes left out\n", table.entries.size(),
                skipped);
    return 0;
}
