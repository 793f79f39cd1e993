// SPDX-License-Identifier: GPL-3.0-or-later
// lumivo-convert-phone2region: turns phone2region's .zdb (a zip holding one phone2region.db:
// a header, records "province|city|zip|area code|carrier", and two levels of index over the
// seven-digit prefixes from 1300000) into the compact prefix file the service reads. It mends
// the copy's known faults on the way. scripts/convert-phone2region runs it.
#include "ConverterOutput.h"
#include "data/CarrierNames.h"
#include "data/DataText.h"
#include "data/MobileSegments.h"
#include "data/PlaceCodes.h"
#include "data/PrefixFile.h"
#include "data/ProvinceNames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <cstdio>
#include <map>
#include <zlib.h>

namespace {

// Block b covers the 256 prefixes from FirstPrefix + 256·b, so block 2's entry with low byte 5 is
// 1300000 + 512 + 5 = 1300517.
constexpr std::uint32_t FirstPrefix = 1300000;
// Caps both the size of the .zdb read from disk and the size its one file may claim to inflate to.
constexpr std::size_t MaxDatabase = 64u << 20; // the real one is 2.6 MB

// Returns 1 so main can end with return fail(...) as its exit status.
int fail(const std::string& message)
{
    std::fprintf(stderr, "lumivo-convert-phone2region: %s\n", message.c_str());
    return 1;
}

// Little-endian, with no bounds check: each caller must know that at + 4 fits, and bytes 50 4b 05
// 06 give 0x06054b50.
std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

std::uint16_t le16(const std::string& bytes, std::size_t at)
{
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}

// The one deflated (or stored) file of a zip archive, or why there is none.
Expected<std::string, std::string> onlyFileOfZip(const std::string& zip)
{
    // The end record is the last 22 bytes unless the archive has a comment.
    std::size_t end = std::string::npos;
    // Searches backward from the last place the 22-byte end record can start. A zip comment is at
    // most 0xFFFF bytes, so nothing further back can be the end record. Input under 22 bytes
    // starts at npos and is refused below.
    for (std::size_t at = zip.size() >= 22 ? zip.size() - 22 : std::string::npos;
         at != std::string::npos && zip.size() - at <= 22 + 0xFFFF; --at) {
        if (le32(zip, at) == 0x06054b50) {
            end = at;
            break;
        }
        if (at == 0)
            break;
    }
    if (end == std::string::npos) {
        return Failure{"not a zip archive"};
    }
    const std::size_t directory = le32(zip, end + 16);
    // Requires exactly one entry in total, with its 46-byte fixed header lying before the end
    // record, which also keeps the reads below in range.
    if (le16(zip, end + 10) != 1 || directory + 46 > end || le32(zip, directory) != 0x02014b50) {
        return Failure{"the archive does not hold exactly one file"};
    }
    // These are central directory fields: method, CRC-32, packed and unpacked size, and the local
    // header's offset. Method 0 is stored and 8 is deflate.
    const std::uint16_t method = le16(zip, directory + 10);
    const std::uint32_t crc = le32(zip, directory + 16);
    const std::size_t packed = le32(zip, directory + 20);
    const std::size_t size = le32(zip, directory + 24);
    const std::size_t local = le32(zip, directory + 42);
    if (local + 30 > zip.size() || le32(zip, local) != 0x04034b50) {
        return Failure{"the archive's file header is damaged"};
    }
    // The data follows the local header's 30 fixed bytes plus that header's own name and
    // extra-field lengths, which may differ from the directory's.
    const std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    // packed is compared with what is left after data rather than added to it, so a huge value
    // cannot overflow past the check.
    if (data > zip.size() || packed > zip.size() - data || size > MaxDatabase ||
        (method != 0 && method != 8)) {
        return Failure{"the archive's file is cut, too large or packed in an unknown way"};
    }
    std::string out(size, '\0');
    if (method == 0) {
        out = zip.substr(data, packed);
    } else {
        z_stream stream{};
        // Negative window bits mean raw deflate with no zlib header, which is how zip stores it.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return Failure{"zlib cannot start"};
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
        stream.avail_in = uInt(packed);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        // One call gets all the input and the whole buffer. Only Z_STREAM_END with exactly the
        // declared size written passes, so a short or overlong stream fails.
        const int status = inflate(&stream, Z_FINISH);
        const bool whole = status == Z_STREAM_END && stream.total_out == size;
        inflateEnd(&stream);
        if (!whole) {
            return Failure{"the archive's file does not inflate to its size"};
        }
    }
    if (crc32(0, reinterpret_cast<const Bytef*>(out.data()), uInt(out.size())) != crc) {
        return Failure{"the archive's file does not match its CRC-32"};
    }
    return out;
}

// The copy's carriers as answers give them. Its two virtual operators are swapped: 1703, 1705
// and 1706, China Mobile's virtual-operator blocks, read "电信虚拟". "未知" names none.
const std::map<std::string, std::string, std::less<>>& carrierNames()
{
    // std::less<> lets find take the record's std::string_view field without building a
    // std::string.
    static const std::map<std::string, std::string, std::less<>> names = {
        {"移动", "移动"},          {"联通", "联通"},
        {"电信", "电信"},          {"广电", "广电"},
        {"联通虚拟", "联通/虚拟"}, {"电信虚拟", "移动/虚拟"},
        {"移动虚拟", "电信/虚拟"}, {"未知", ""},
    };
    return names;
}

} // namespace

// Any malformed part of the input stops the run with exit status 1 before anything is written.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts phone2region's .zdb into one prefix file."));
    const QCommandLineOption repository = ConverterOutput::repositoryOption();
    const QCommandLineOption commit = ConverterOutput::commitOption();
    const QCommandLineOption file = ConverterOutput::fileOption();
    const QCommandLineOption lineage(QStringLiteral("lineage"),
                                     QStringLiteral("Where the repository's data came from."),
                                     QStringLiteral("TEXT"));
    parser.addOptions({repository, commit, file, lineage});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("zdb"), QStringLiteral("phone2region.zdb"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The prefix file."));
    parser.process(app);
    if (parser.positionalArguments().size() != 2 || !parser.isSet(repository) ||
        !parser.isSet(commit) || !parser.isSet(file) || !parser.isSet(lineage))
        return fail("usage: lumivo-convert-phone2region --repository URL --commit SHA --file PATH "
                    "--lineage TEXT ZDB OUTPUT");

    QFile input(parser.positionalArguments().at(0));
    // The size is checked before readAll, so an oversized file is refused without being read.
    if (!input.open(QIODevice::ReadOnly) || input.size() > qint64(MaxDatabase))
        return fail("cannot read " + input.fileName().toStdString() + " (or larger than 64 MiB)");
    const QByteArray zdbBytes = input.readAll();
    const std::string zdb = zdbBytes.toStdString();
    const Expected<std::string, std::string> found = onlyFileOfZip(zdb);
    if (!found)
        return fail(input.fileName().toStdString() + ": " + found.reason());
    const std::string& db = *found;

    // Header: CRC-32 of the rest, version (yyyymmdd), then the offsets of the record area, the
    // index of blocks and the index of prefixes.
    if (db.size() < 20)
        return fail("phone2region.db: shorter than its header");
    // The stored CRC-32 is the first four bytes and covers everything after them.
    if (crc32(0, reinterpret_cast<const Bytef*>(db.data() + 4), uInt(db.size() - 4)) != le32(db, 0))
        return fail("phone2region.db: does not match its CRC-32");
    const std::uint32_t version = le32(db, 4);
    const std::size_t recordArea = le32(db, 8), blockIndex = le32(db, 12),
                      prefixIndex = le32(db, 16);
    // The last two decimal digits are the day, the two before them the month, and the rest the
    // year, so a month of 13 makes the date invalid.
    const QDate made(int(version / 10000), int(version / 100 % 100), int(version % 100));
    if (!made.isValid())
        return fail("phone2region.db: version " + std::to_string(version) + " is not a date");
    // blockIndex < prefixIndex, with a gap that is a multiple of four, means there is at least one
    // offset, so the block count below cannot wrap below zero.
    if (!(20 <= recordArea && recordArea <= blockIndex && blockIndex < prefixIndex &&
          prefixIndex <= db.size() && (prefixIndex - blockIndex) % 4 == 0))
        return fail("phone2region.db: the header's offsets do not fit the file");

    std::map<std::uint32_t, PrefixFile::Place> records;
    std::map<std::string, std::size_t> dropped; // by segment
    // n offsets bound n - 1 blocks, each ending where the next begins, so 12 bytes of offsets are
    // 3 offsets and 2 blocks.
    const std::size_t blocks = (prefixIndex - blockIndex) / 4 - 1;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t left = le32(db, blockIndex + 4 * block);
        const std::size_t right = le32(db, blockIndex + 4 * (block + 1));
        // Each entry is 5 bytes: the prefix's low byte, then a 4-byte record offset.
        if (left < prefixIndex || left > right || right > db.size() || (right - left) % 5 != 0)
            return fail("phone2region.db: block " + std::to_string(block) + " is out of bounds");
        for (std::size_t at = left; at < right; at += 5) {
            const std::uint32_t prefix =
                FirstPrefix + std::uint32_t(block << 8) + std::uint8_t(db[at]);
            const std::size_t record = le32(db, at + 1);
            const std::string where = "prefix " + std::to_string(prefix) + ": ";
            // A record is a length byte followed by that many bytes of text. record < blockIndex
            // makes the length byte readable, and the sum keeps the text inside the record area.
            if (record < recordArea || record >= blockIndex ||
                record + 1 + std::uint8_t(db[record]) > blockIndex)
                return fail(where + "its record is out of bounds");
            const std::string text = db.substr(record + 1, std::uint8_t(db[record]));
            std::vector<std::string_view> parts;
            // Empty fields are kept, so n bars give n + 1 parts: "a||b|c|d" has five parts and an
            // empty record has one.
            for (std::string_view rest = text;;) {
                const std::size_t bar = rest.find('|');
                parts.push_back(rest.substr(0, bar));
                if (bar == std::string_view::npos)
                    break;
                rest.remove_prefix(bar + 1);
            }
            if (parts.size() != 5)
                return fail(where + "'" + text + "' is not province|city|zip|area code|carrier");
            // This is the first three digits, so 1300517 / 10000 = 130.
            const int segment = int(prefix / 10000);
            // Unissued segments are tallied for the provenance rather than stopping the run.
            if (!MobileSegments::isIssued(segment)) {
                ++dropped[std::to_string(segment)];
                continue;
            }
            const ProvinceNames::Place place = ProvinceNames::normalise(parts[0], parts[1]);
            if (place.province.empty())
                return fail(where + "unknown province '" + std::string(parts[0]) + "'");
            const auto carrier = carrierNames().find(parts[4]);
            if (carrier == carrierNames().end())
                return fail(where + "unknown carrier '" + std::string(parts[4]) + "'");
            // Many zip codes lost their leading zero ("50000" for "050000").
            std::string zip(parts[2]);
            // Non-empty codes under six digits are padded, so "5" becomes "000005". Empty or
            // longer codes are left for isZip to judge.
            if (!zip.empty() && zip.size() < 6)
                zip.insert(0, 6 - zip.size(), '0');
            const std::string areaCode(parts[3]);
            if (!PlaceCodes::isZip(zip) || !PlaceCodes::isAreaCode(areaCode))
                return fail(where + "'" + text + "' has no well-formed area code and zip code");
            if (place.city.find_first_of("\t\r\n") != std::string::npos)
                return fail(where + "a tab or line break in a value");
            // A second entry for the same prefix replaces the first.
            records[prefix] = {place.province, place.city,
                               CarrierNames::answerName(carrier->second), areaCode, zip};
        }
    }
    // This is also reached when every prefix lies in an unissued segment.
    if (records.empty())
        return fail("phone2region.db: no prefixes");

    PrefixFile out;
    // The version is a day in China.
    out.released = QDateTime(made, QTime(0, 0), QTimeZone(8 * 3600)).toSecsSinceEpoch();
    std::string droppedText;
    // Builds segment:count pairs in key order, such as "140:256,141:100".
    for (const auto& [segment, count] : dropped)
        droppedText += (droppedText.empty() ? "" : ",") + segment + ":" + std::to_string(count);
    out.provenance = "repository=" + parser.value(repository).toStdString() +
                     " commit=" + parser.value(commit).toStdString() +
                     " file=" + parser.value(file).toStdString() +
                     " sha256=" + DataText::sha256Hex(zdb) + " version=" + std::to_string(version) +
                     " records=" + std::to_string(records.size()) +
                     " dropped-unissued=" + (droppedText.empty() ? "none" : droppedText);
    out.lineage = parser.value(lineage).toStdString();
    out.setPrefixes(records);

    // Either replaces the output whole or leaves an existing file as it was.
    if (const auto written =
            ConverterOutput::write(parser.positionalArguments().at(1), out.write());
        !written)
        return fail(written.reason());
    std::printf("%zu prefixes in %zu runs over %zu places\n", records.size(), out.runs.size(),
                out.places.size());
    return 0;
}
