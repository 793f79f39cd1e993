// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/CityCodes.h"
#include "data/PrefixFile.h"
#include "support/FailureText.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <map>
#include <zlib.h>

namespace {

// Builds phone-prefix archives and alias lists in memory, runs the converter programs built beside
// this test on them, and checks what they write or refuse. databaseOf lays out records, a block
// index and entries behind a CRC-checked header, and zipOf wraps that database in a one-file zip.
// convert starts a converter and returns its exit code and standard error. The converters' output
// is read back through PrefixFile and CityCodes, and the committed data files must come back byte
// for byte when parsed and written again. The expected release time is what the prefix file
// reports for the generated archive.
constexpr qint64 FillReleased = 1738339200; // 2025-02-01 00:00 +0800

// Converters are looked up in the folder of the running test executable, so they must be built
// into the same output directory.
QString tool(const char* name)
{
    return QCoreApplication::applicationDirPath() + '/' + QLatin1String(name);
}

// Resolves to the data folder one level above the test source directory, which the build passes in
// as LUMIVO_TEST_SOURCE_DIR.
QString committed(const char* name)
{
    return QStringLiteral(LUMIVO_TEST_SOURCE_DIR "/../data/") + QLatin1String(name);
}

// Appends the low `bytes` bytes of value, least significant first; for example value 20 with bytes
// 2 appends 0x14 then 0x00, and any higher bytes are dropped.
void appendLe(QByteArray& out, quint32 value, int bytes = 4)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Overwrites four bytes in place rather than appending, so `at` + 4 must already lie within `out`;
// it fills in header fields once the layout is known.
void putLe(QByteArray& out, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xFF);
}

// zlib CRC-32 of the bytes from `from` to the end, starting from 0; databaseOf passes 4 so the CRC
// field itself is left out.
quint32 crcOf(const QByteArray& bytes, qsizetype from = 0)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + from),
                         uInt(bytes.size() - from)));
}

// phone2region.db as its format describes it: a header, the records, the offsets of each block
// of 256 prefixes from 1300000, and the entries (low byte, record offset); `damage` spoils the
// header's CRC-32.
QByteArray databaseOf(const std::map<quint32, QByteArray>& records, bool damage = false)
{
    // The 20-byte header is left as zeros until the offsets after it are known, and records begin
    // right after it, at offset 20.
    QByteArray db(20, '\0');
    // Identical texts are written once: emplace fails for a repeated text, so prefixes 1300000,
    // 1300001 and 1300003 below all point at one record.
    std::map<QByteArray, quint32> offsetOf;
    for (const auto& [prefix, text] : records)
        if (offsetOf.emplace(text, quint32(db.size())).second) {
            // Each record is a length byte followed by the UTF-8 text.
            db.append(char(text.size()));
            db.append(text);
        }
    const quint32 blockIndex = quint32(db.size());
    // The index covers the 700000 prefixes from 1300000 up to 1999999: 700000 >> 8 is 2734, so
    // there are 2735 blocks of 256.
    const quint32 blocks = (700000 >> 8) + 1;
    // One more offset than there are blocks: the last, written in the final outer pass, marks
    // where the last block's entries end.
    const quint32 prefixIndex = blockIndex + 4 * (blocks + 1);
    QByteArray entries;
    QByteArray offsets;
    // Entries are placed by walking the map in ascending prefix order, which std::map guarantees;
    // the inner loop only advances while a prefix falls in the current block.
    auto it = records.begin();
    for (quint32 block = 0; block <= blocks; ++block) {
        appendLe(offsets, prefixIndex + quint32(entries.size()));
        // The block < blocks check keeps entries out of the closing pass. For 1999999, 699999 >> 8
        // is 2734, the last real block, and its low byte is 95.
        for (; block < blocks && it != records.end() && (it->first - 1300000) >> 8 == block; ++it) {
            entries.append(char((it->first - 1300000) & 0xFF));
            appendLe(entries, offsetOf[it->second]);
        }
    }
    // The block offsets come straight after the records, and the entries right after the offsets,
    // which is why prefixIndex was worked out beforehand.
    db += offsets + entries;
    putLe(db, 4, 20250201);
    putLe(db, 8, 20);
    putLe(db, 12, blockIndex);
    putLe(db, 16, prefixIndex);
    // The CRC goes in last because it covers every header field after it; damage flips its lowest
    // bit so only the CRC check can fail.
    putLe(db, 0, crcOf(db, 4) ^ (damage ? 1u : 0u));
    return db;
}

// A zip archive of one deflated file, as the .zdb is.
QByteArray zipOf(const QByteArray& file)
{
    // The output buffer is sized from compressBound plus slack so that one deflate call with
    // Z_FINISH can write the whole stream.
    QByteArray deflated(int(compressBound(uLong(file.size()))) + 64, '\0');
    z_stream stream{};
    // A negative window size gives raw deflate with no zlib header or trailer, the form a zip
    // entry holds.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.constData()));
    stream.avail_in = uInt(file.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    deflate(&stream, Z_FINISH);
    // Only total_out bytes were produced; the sizes written into the headers below are taken from
    // this trimmed buffer.
    deflated.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);

    const QByteArray name = "phone2region.db";
    // The local header and the central directory entry repeat these fields, so both are written by
    // one lambda and cannot disagree about the CRC or the sizes.
    auto common = [&](QByteArray& out) {
        appendLe(out, 20, 2); // version needed
        appendLe(out, 0, 2);  // flags
        appendLe(out, 8, 2);  // deflated
        appendLe(out, 0, 4);  // time and date
        appendLe(out, crcOf(file));
        appendLe(out, quint32(deflated.size()));
        appendLe(out, quint32(file.size()));
        appendLe(out, quint32(name.size()), 2);
        appendLe(out, 0, 2); // extra
    };
    QByteArray zip;
    // The local header is 4 signature bytes plus 26 from common, 30 in all, and the 15-byte name
    // follows, so the deflated data starts at offset 45.
    appendLe(zip, 0x04034b50);
    common(zip);
    zip += name + deflated;
    // The directory offset is taken after the data, to be written into the end record.
    const quint32 directory = quint32(zip.size());
    appendLe(zip, 0x02014b50);
    appendLe(zip, 20, 2); // made by
    common(zip);
    appendLe(zip, 0, 2); // comment
    appendLe(zip, 0, 2); // disk
    appendLe(zip, 0, 2); // internal attributes
    appendLe(zip, 0, 4); // external attributes
    appendLe(zip, 0, 4); // local header at 0
    zip += name;
    const quint32 directorySize = quint32(zip.size()) - directory;
    // End record: disk fields zero, one entry on this disk and one in total, then the directory
    // size and offset and an empty comment; it is 22 bytes long.
    appendLe(zip, 0x06054b50);
    appendLe(zip, 0, 4); // disks
    appendLe(zip, 1, 2);
    appendLe(zip, 1, 2);
    appendLe(zip, directorySize);
    appendLe(zip, directory);
    appendLe(zip, 0, 2);
    return zip;
}

// exitCode stays -1 and errors empty when the process does not finish, so a check on exitCode
// fails with an empty message.
struct Run {
    int exitCode = -1;
    QString errors;
};

// Waits up to a minute; only standard error is kept, and standard output is never read.
Run convert(const char* program, const QStringList& arguments)
{
    QProcess process;
    process.start(tool(program), arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// These options end up, field by field, in the provenance line the prefix file records.
const QStringList phone2regionOptions = {
    "--repository", "https://example.org/p2r", "--commit",  "abc",
    "--file",       "data/phone2region.zdb",   "--lineage", "a <- b"};

} // namespace

class TestDataSources : public QObject {
    Q_OBJECT
private slots:
    void phone2regionConverterMendsTheKnownFaults();
    void phone2regionConverterRefuses_data();
    void phone2regionConverterRefuses();
    void cityTableConverter();
    void cityCodesJoinPlaces_data();
    void cityCodesJoinPlaces();
    void aliasListConverterSealsAHandEdit();
    void aliasListRefusesACutOrChangedCopy_data();
    void aliasListRefusesACutOrChangedCopy();
    void committedFilesAreTheConvertersOwnOutput_data();
    void committedFilesAreTheConvertersOwnOutput();
};

void TestDataSources::phone2regionConverterMendsTheKnownFaults()
{
    // Twelve prefixes go in; 1400000 lies in segment 140 and is expected to be dropped, leaving
    // the 11 counted in the provenance and listed below.
    const QByteArray zdb = zipOf(databaseOf({
        {1300000, "北京|北京|100000|010|联通"},
        {1300001, "北京|北京|100000|010|联通"},
        {1300003, "北京|北京|100000|010|联通"},
        {1310000, "河北|石家庄|50000|0311|联通"},
        {1400000, "北京|北京|100000|010|移动"},
        {1410001, "湖南|益阳|413000|0737|电信"},
        {1440000, "吉林|长春|130000|0431|未知"},
        {1490128, "安徽|合肥|230000|0551|电信"},
        {1700000, "广东|广州|510000|020|移动虚拟"},
        {1703000, "江苏|南京|210000|025|电信虚拟"},
        {1920000, "内蒙古|呼和浩特|10000|0471|广电"},
        {1999999, "新疆|巴州|841000|0996|电信"},
    }));
    TestFiles folder;
    const QString output = folder.path("phone2region-prefixes.tsv");
    const Run run = convert("lumivo-convert-phone2region",
                            phone2regionOptions + QStringList{folder.write("p.zdb", zdb), output});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    // The converter's output is read back with the same PrefixFile reader rather than compared as
    // text.
    const Expected<PrefixFile, std::string> file = PrefixFile::read(output.toStdString());
    QVERIFY2(file, failureText(file));
    QCOMPARE(file->released, FillReleased);
    QCOMPARE(QString::fromStdString(file->lineage), QStringLiteral("a <- b"));
    QCOMPARE(QString::fromStdString(file->provenance),
             "repository=https://example.org/p2r commit=abc file=data/phone2region.zdb sha256=" +
                 QCryptographicHash::hash(zdb, QCryptographicHash::Sha256).toHex() +
                 " version=20250201 records=11 dropped-unissued=140:1");
    std::map<quint32, QStringList> got;
    // Each run stands for count consecutive prefixes sharing one place, so it is expanded prefix
    // by prefix to compare with the input.
    for (const PrefixFile::Run& each : file->runs) {
        const PrefixFile::Place& place = file->places[each.place];
        for (quint32 prefix = each.first; prefix < each.first + each.count; ++prefix)
            got[prefix] = {
                QString::fromStdString(place.province), QString::fromStdString(place.city),
                QString::fromStdString(place.carrier), QString::fromStdString(place.areaCode),
                QString::fromStdString(place.zip)};
    }
    const std::map<quint32, QStringList> expected = {
        {1300000, {"北京", "北京", "中国联通", "010", "100000"}},
        {1300001, {"北京", "北京", "中国联通", "010", "100000"}},
        {1300003, {"北京", "北京", "中国联通", "010", "100000"}},
        {1310000, {"河北", "石家庄", "中国联通", "0311", "050000"}}, // zip padded
        {1410001, {"湖南", "益阳", "中国电信", "0737", "413000"}},   // small segments kept
        {1440000, {"吉林", "长春", "", "0431", "130000"}},           // 未知: no carrier
        {1490128, {"安徽", "合肥", "中国电信", "0551", "230000"}},
        {1700000, {"广东", "广州", "中国电信虚拟运营商", "020", "510000"}}, // swapped back
        {1703000, {"江苏", "南京", "中国移动虚拟运营商", "025", "210000"}},
        {1920000, {"内蒙古", "呼和浩特", "中国广电", "0471", "010000"}},
        {1999999, {"新疆", "巴州", "中国电信", "0996", "841000"}}, // the last prefix of all
    };
    QCOMPARE(got, expected);
    // Consecutive prefixes with one place share a run; a gap starts another.
    QCOMPARE(file->runs.front().first, 1300000u);
    // 1300000 and 1300001 share a place and are adjacent; 1300002 is missing, so 1300003 begins a
    // new run.
    QCOMPARE(file->runs.front().count, 2u);
}

void TestDataSources::phone2regionConverterRefuses_data()
{
    QTest::addColumn<QByteArray>("zdb");
    QTest::addColumn<QString>("why");

    QTest::newRow("not a zip") << QByteArray("phone2region") << "not a zip archive";
    const QByteArray good = zipOf(databaseOf({{1300000, "北京|北京|100000|010|联通"}}));
    // Cutting 30 bytes removes the 22-byte end record and part of the directory, so no archive can
    // be found.
    QByteArray cut = good.left(good.size() - 30);
    QTest::newRow("cut") << cut << "not a zip archive";
    QByteArray flipped = good;
    // Byte 60 is 15 bytes past the 45-byte local header and name.
    flipped[60] = char(flipped[60] ^ 0x55); // inside the deflated stream
    QTest::newRow("damaged in the archive") << flipped << "p.zdb: the archive's file";
    QTest::newRow("damaged database")
        << zipOf(databaseOf({{1300000, "北京|北京|100000|010|联通"}}, true))
        << "phone2region.db: does not match its CRC-32";
    QTest::newRow("unknown carrier") << zipOf(databaseOf({{1300000, "北京|北京|100000|010|铁通"}}))
                                     << "prefix 1300000: unknown carrier '铁通'";
    QTest::newRow("unknown province") << zipOf(databaseOf({{1300000, "北平|北京|100000|010|联通"}}))
                                      << "prefix 1300000: unknown province '北平'";
    QTest::newRow("four fields") << zipOf(databaseOf({{1300000, "北京|北京|100000|010"}}))
                                 << "is not province|city|zip|area code|carrier";
    QTest::newRow("bad zip code") << zipOf(databaseOf({{1300000, "北京|北京|1000x0|010|联通"}}))
                                  << "has no well-formed area code and zip code";
    QTest::newRow("bad area code") << zipOf(databaseOf({{1300000, "北京|北京|100000|10|联通"}}))
                                   << "has no well-formed area code and zip code";
    // Its only prefix is in segment 140, which the converter drops, so nothing is left to write.
    QTest::newRow("only unissued segments")
        << zipOf(databaseOf({{1400000, "北京|北京|100000|010|联通"}})) << "no prefixes";
}

void TestDataSources::phone2regionConverterRefuses()
{
    QFETCH(QByteArray, zdb);
    QFETCH(QString, why);

    TestFiles folder;
    const QString output = folder.path("out.tsv");
    const Run run = convert("lumivo-convert-phone2region",
                            phone2regionOptions + QStringList{folder.write("p.zdb", zdb), output});
    // Every refusal exits with 1 and leaves no output file, not even a partial one.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(why), qPrintable(run.errors));
    QVERIFY(!QFile::exists(output));
}

void TestDataSources::cityTableConverter()
{
    TestFiles folder;
    // The table starts with a UTF-8 byte order mark and uses CRLF line ends, both of which the
    // converter must accept.
    const QByteArray table = "\xEF\xBB\xBF"
                             "440000|0|1|广东省|||113.26|23.13||\r\n"
                             "440300|440000|2|广东省|深圳市||114.05|22.54|0755|518000\r\n"
                             "440304|440300|3|广东省|深圳市|福田区|114.05|22.52|0755|518048\r\n"
                             "460400|460000|2|海南省|儋州市||109.57|19.52|0805|\r\n"
                             "710000|0|1|台湾省|||121.50|25.04|00886|\r\n"
                             "710100|710000|2|台湾省|台北市||121.50|25.04|00886|\r\n";
    const QString input = folder.write("ChinaAdCode.txt", table);
    const QString output = folder.path("city-codes.tsv");
    const Run run = convert("lumivo-convert-city-codes", {"--repository", "r", "--commit", "c",
                                                          "--file", "f.txt", input, output});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Expected<CityCodes::Table, std::string> parsed =
        CityCodes::Table::parse(file.readAll().toStdString());
    QVERIFY2(parsed, failureText(parsed));
    QCOMPARE(QString::fromStdString(parsed->provenance),
             "repository=r commit=c file=f.txt sha256=" +
                 QCryptographicHash::hash(table, QCryptographicHash::Sha256).toHex() + " lines=6");
    QStringList entries;
    for (const CityCodes::Entry& entry : parsed->entries)
        entries << QString::fromStdString(entry.province + "|" + entry.city + "|" + entry.county +
                                          "|" + entry.areaCode + "|" + entry.zip);
    // Provinces carry no codes; codes dialled from abroad are not an answer's.
    QCOMPARE(entries, (QStringList{"广东|深圳||0755|518000", "广东|深圳|福田区|0755|518048",
                                   "海南|儋州||0805|"}));
}

void TestDataSources::cityCodesJoinPlaces_data()
{
    QTest::addColumn<QString>("province");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QStringList>("codes");

    QTest::newRow("exact") << "广东"
                           << "深圳" << QStringList{"0755", "518000"};
    QTest::newRow("a prefix data set's own codes first") << "广东"
                                                         << "广州" << QStringList{"020", "510000"};
    QTest::newRow("unique beginning") << "四川"
                                      << "凉山" << QStringList{"0834", "615000"};
    QTest::newRow("beginning shared by two: none") << "四川"
                                                   << "甘" << QStringList{"", ""};
    QTest::newRow("alias") << "湖北"
                           << "仙桃/潜江/天门" << QStringList{"0728", "433000"};
    QTest::newRow("alias of a municipality") << "北京"
                                             << "北京" << QStringList{"010", "100000"};
    QTest::newRow("county") << "贵州"
                            << "兴义" << QStringList{"0859", "562400"};
    QTest::newRow("zip code unknown") << "海南"
                                      << "儋州" << QStringList{"0805", ""};
    QTest::newRow("other province") << "广西"
                                    << "深圳" << QStringList{"", ""};
    QTest::newRow("unknown place") << "广东"
                                   << "香格里拉" << QStringList{"", ""};
    QTest::newRow("no city") << "广东"
                             << "" << QStringList{"", ""};
}

void TestDataSources::cityCodesJoinPlaces()
{
    QFETCH(QString, province);
    QFETCH(QString, city);
    QFETCH(QStringList, codes);

    const auto aliases =
        CityCodes::parseAliases("# places\n湖北\t仙桃/潜江/天门\t仙桃\r\n北京\t北京\t北京城区\n");
    QVERIFY2(aliases, failureText(aliases));
    CityCodes table({{"广东", "深圳", "", "0755", "518000"},
                     {"广东", "深圳", "福田区", "0755", "518048"},
                     {"广东", "广州", "", "020", "510030"},
                     {"四川", "凉山彝族自治州", "", "0834", "615000"},
                     {"四川", "甘孜藏族自治州", "", "0836", "626000"},
                     {"四川", "甘南", "", "0941", "747000"},
                     {"湖北", "仙桃", "", "0728", "433000"},
                     {"北京", "北京城区", "", "010", "100000"},
                     {"贵州", "黔西南布依族苗族自治州", "兴义市", "0859", "562400"},
                     {"海南", "儋州", "", "0805", ""}},
                    *aliases);
    // Codes added this way come before the table's: 广州 is expected to give 510000, not the table's
    // 510030.
    table.addKnown("广东", "广州", {"020", "510000"});
    const CityCodes::Codes found = table.find(province.toStdString(), city.toStdString());
    QCOMPARE(
        (QStringList{QString::fromStdString(found.areaCode), QString::fromStdString(found.zip)}),
        codes);
}

void TestDataSources::aliasListConverterSealsAHandEdit()
{
    TestFiles folder;
    const QString list = folder.write("city-aliases.tsv", "# what the list is\n# its licence\n\n"
                                                          "# the municipalities\n"
                                                          "北京\t北京\t北京城区\n"
                                                          "湖北\t襄樊\t襄阳\n");
    const Run run = convert("lumivo-convert-city-codes", {"--aliases", list});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QFile file(list);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray sealed = file.readAll();
    // The blank line between the leading comments and the body is dropped, and the seal line goes
    // in its place; entries counts alias lines only, not comments.
    const QByteArray body = "# the municipalities\n北京\t北京\t北京城区\n湖北\t襄樊\t襄阳\n";
    QCOMPARE(sealed,
             "# what the list is\n# its licence\nlumivo-city-aliases\t1\tentries=2\tbytes=" +
                 QByteArray::number(body.size()) + "\tsha256=" +
                 QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "\n" + body);
    // Sealed again after an edit, it counts the list as it now reads.
    file.close();
    // Appending makes the old seal stale; sealing again must count three entries and keep the head
    // comments.
    QVERIFY(file.open(QIODevice::Append));
    file.write("云南\t思茅\t普洱\n");
    file.close();
    QCOMPARE(convert("lumivo-convert-city-codes", {"--aliases", list}).exitCode, 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto again = CityCodes::AliasList::parse(file.readAll().toStdString());
    QVERIFY2(again, failureText(again));
    QCOMPARE(again->aliases.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(again->head),
             QStringLiteral("# what the list is\n# its licence\n"));

    // A line not understood is not sealed: the list stays as it was.
    const QByteArray bad = "# list\n\n北京\t北京\n";
    const QString badList = folder.write("bad.tsv", bad);
    const Run refused = convert("lumivo-convert-city-codes", {"--aliases", badList});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.errors.contains("bad.tsv: line 3: expected a province's short name"),
             qPrintable(refused.errors));
    QFile badFile(badList);
    QVERIFY(badFile.open(QIODevice::ReadOnly));
    // A refused list is left byte for byte as it was.
    QCOMPARE(badFile.readAll(), bad);
}

void TestDataSources::aliasListRefusesACutOrChangedCopy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");

    CityCodes::AliasList list;
    list.head = "# the list\n";
    // The body is 21 + 27 + 21 = 69 bytes in UTF-8: the comment, the 北京 line and the 湖北 line.
    list.body = "# the municipalities\n北京\t北京\t北京城区\n湖北\t襄樊\t襄阳\n";
    list.aliases = {{"北京", "北京", "北京城区"}, {"湖北", "襄樊", "襄阳"}};
    const QByteArray whole = QByteArray::fromStdString(list.write());
    QVERIFY(CityCodes::AliasList::parse(whole.toStdString()));

    QTest::newRow("cut at a line end")
        << whole.left(whole.lastIndexOf('\n', -2) + 1) << "truncated: 48 of 69 bytes";
    QTest::newRow("emptied") << QByteArray()
                             << "not a city alias list (no \"lumivo-city-aliases 1\" header)";
    QTest::newRow("only its head") << QByteArray("# the list\n")
                                   << "not a city alias list (no \"lumivo-city-aliases 1\" header)";
    // Both names are the same length in UTF-8, so the size still matches and only the checksum can
    // catch the change.
    QTest::newRow("an alias changed") << QByteArray(whole).replace("襄阳", "襄樊")
                                      << "checksum does not match: the file was changed or damaged";
    QTest::newRow("a line added") << whole + "云南\t思茅\t普洱\n"
                                  << "checksum does not match: the file was changed or damaged";
    CityCodes::AliasList miscounted = list;
    // The body is unchanged but one alias is taken out, so the header counts one entry while the
    // body holds two.
    miscounted.aliases.pop_back();
    QTest::newRow("count beside the body")
        << QByteArray::fromStdString(miscounted.write())
        << "the body does not hold the entries its header counts";
    CityCodes::AliasList badLine = list;
    badLine.body += "北京\t北京\n";
    QTest::newRow("a line not understood, counted in the file")
        << QByteArray::fromStdString(badLine.write())
        << "line 6: expected a province's short name, a place and its name in the city table, "
           "separated by tabs";
}

void TestDataSources::aliasListRefusesACutOrChangedCopy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);

    const auto list = CityCodes::AliasList::parse(bytes.toStdString());
    QVERIFY(!list);
    // Failures are matched on the whole reason text, not on a substring.
    QCOMPARE(QString::fromStdString(list.reason()), why);
}

void TestDataSources::committedFilesAreTheConvertersOwnOutput_data()
{
    QTest::addColumn<QString>("path");
    // Both prefix files are checked through PrefixFile, in the final else branch.
    QTest::newRow("php-mobile-locator") << committed("mobile-prefixes.tsv");
    QTest::newRow("phone2region") << committed("phone2region-prefixes.tsv");
    QTest::newRow("city table") << committed("city-codes.tsv");
    QTest::newRow("city aliases") << committed("city-aliases.tsv");
}

void TestDataSources::committedFilesAreTheConvertersOwnOutput()
{
    // What the converters write, read and written again, is the same bytes: a hand edit that
    // still passes the checksum, or a writer that changed, shows here. scripts/check-data
    // converts the archives themselves again.
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::string bytes = file.readAll().toStdString();
    std::string again;
    if (path.endsWith("city-codes.tsv")) {
        const Expected<CityCodes::Table, std::string> table = CityCodes::Table::parse(bytes);
        QVERIFY2(table, failureText(table));
        again = table->write();
    } else if (path.endsWith("city-aliases.tsv")) {
        // Read as the service reads it, and sealed again as the converter seals a hand edit.
        const Expected<CityCodes::AliasList, std::string> list = CityCodes::AliasList::parse(bytes);
        QVERIFY2(list, failureText(list));
        QVERIFY(!list->aliases.empty());
        // A file that is already sealed, resealed as a hand edit, must come out the same, so
        // running the converter on it changes nothing.
        const auto edited = CityCodes::AliasList::parseEdited(bytes);
        QVERIFY2(edited, failureText(edited));
        QVERIFY(edited->write() == bytes);
        again = list->write();
    } else {
        const Expected<PrefixFile, std::string> prefixes = PrefixFile::parse(bytes);
        QVERIFY2(prefixes, failureText(prefixes));
        again = prefixes->write();
    }
    // Every format has to write back exactly the bytes it read, whitespace and head comments
    // included.
    QVERIFY(again == bytes);
}

QTEST_GUILESS_MAIN(TestDataSources)
#include "tst_datasources.moc"
