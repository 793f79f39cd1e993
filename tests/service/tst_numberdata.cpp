// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/DataText.h"
#include "data/MobileSegments.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "data/PlaceCodes.h"
#include "data/PrefixFile.h"
#include "data/ProvinceNames.h"
#include "fuzz/PrefixMaps.h"
#include "support/FailureText.h"
#include "support/TestFiles.h"
#include "text/GuardedFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

// Release times in Unix seconds. The loaded data gives one of these as the updateTime of an
// answer, depending on which source decided it. realNumbers and the converter test compare against
// them.
constexpr qint64 LibphonenumberReleased = 1774520598; // 2026-03-26
constexpr qint64 OpenDataReleased = 1744428084;       // 2025-04-12 11:21:24 +0800
constexpr qint64 FillReleased = 1738339200;           // 2025-02-01 00:00 +0800

// Turns the lookup's province, city and carrier into three QStrings. Each field is taken by
// pointer and length, so it need not be null-terminated. An empty field becomes an empty string,
// which is how the expected rows spell "unplaced" or "no carrier".
QStringList answerOf(const NumberData& data, const std::string& number)
{
    const NumberData::Answer answer = data.lookup(number);
    return {QString::fromUtf8(answer.province.data(), qsizetype(answer.province.size())),
            QString::fromUtf8(answer.city.data(), qsizetype(answer.city.size())),
            QString::fromUtf8(answer.carrier.data(), qsizetype(answer.carrier.size()))};
}

// Area code and zip code.
QStringList codesOf(const NumberData& data, const std::string& number)
{
    // Builds the list the same way as answerOf, from areaCode and zip. An unplaced number gives
    // two empty strings.
    const NumberData::Answer answer = data.lookup(number);
    return {QString::fromUtf8(answer.areaCode.data(), qsizetype(answer.areaCode.size())),
            QString::fromUtf8(answer.zip.data(), qsizetype(answer.zip.size()))};
}

// The data's own rule: the longest prefix of the number that it lists.
template <typename Map>
const typename Map::mapped_type* longestPrefix(const Map& map, const std::string& number,
                                               std::size_t* length = nullptr)
{
    // Tries the whole number first, then drops one character at a time, so the first key found is
    // the longest listed prefix. With keys "138" and "13800" and number "13800138000", sizes 11
    // down to 6 miss, size 5 hits, and length becomes 5. On an empty number or no match it returns
    // nullptr and leaves *length as it was.
    for (std::size_t size = number.size(); size > 0; --size)
        if (auto it = map.find(number.substr(0, size)); it != map.end()) {
            if (length)
                *length = size;
            // The pointer points into the map and is valid only while the map lives.
            return &it->second;
        }
    return nullptr;
}

// The converter binary is expected to be built next to the test binary.
QString converter()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lumivo-convert-prefixes");
}

QString fixtureCheckout()
{
    // LUMIVO_TEST_SOURCE_DIR is a string macro from the build, joined to the literal at compile
    // time.
    return QStringLiteral(LUMIVO_TEST_SOURCE_DIR "/service/prefix-checkout");
}

// The real data folder's files, with `prefixes` put in place of the shipped prefix file, and
// neither the older data that fills its gaps nor overrides.
NumberData::Files realFilesWith(const QString& prefixes)
{
    NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    files.prefixes = prefixes.toStdString();
    // Clearing fill and overrides leaves libphonenumber's files plus the given prefix file. Any
    // refusal or answer then comes from that prefix file alone.
    files.fill.clear();
    files.overrides.clear();
    return files;
}

} // namespace

// Private slots run in declaration order, each test after its _data function. initTestCase runs
// first, so m_data is loaded before any _data function reads it (overrides_data does).
class TestNumberData : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void realNumbers_data();
    void realNumbers();
    void agreesWithTheLongestPrefixOfEverySource();
    void fillNeverChangesWhatTheOtherDataAnswers();
    void placesRandomNumbersInEveryBusySegment();
    void thinSegmentsPlaceEveryPrefixTheirSourcesPlace_data();
    void thinSegmentsPlaceEveryPrefixTheirSourcesPlace();
    void mergeRules_data();
    void mergeRules();
    void nestedPrefixes_data();
    void nestedPrefixes();
    void overrides_data();
    void overrides();
    void emptyOverridesSayTheyAreMeantToBe_data();
    void emptyOverridesSayTheyAreMeantToBe();
    void badDataFilesAreRefused_data();
    void badDataFilesAreRefused();
    void lastRunEndsAtTheLastPrefix_data();
    void lastRunEndsAtTheLastPrefix();
    void aSourcesCodesServeItsPlaceWhoeverPlacesANumberThere();
    void filesThatAreNotPlainAreRefusedAtOnce_data();
    void filesThatAreNotPlainAreRefusedAtOnce();
    void fileChangedWhileReadIsRefused_data();
    void fileChangedWhileReadIsRefused();
    void inPlaceRewriteIsNeverTakenTorn();
    void converterTurnsACheckoutIntoOneFile();
    void converterRefusesWhatItCannotMap_data();
    void converterRefusesWhatItCannotMap();

private:
    // Stays empty until initTestCase loads the shipped folder. realNumbers, agreesWith…,
    // fillNever…, the segment tests and overrides_data dereference it unchecked.
    std::optional<NumberData> m_data;
};

void TestNumberData::initTestCase()
{
    // Loads every shipped source, including the older fill data and any shipped overrides.
    auto loaded = NumberData::load(NumberDataFiles::files(NumberDataFiles::defaultDirectory()));
    QVERIFY2(loaded, failureText(loaded));
    // A refused overrides file does not fail the load. It only sets overridesRefused, so the check
    // has to be made separately.
    QVERIFY(!loaded->overridesRefused);
    // Only the data is kept; the rest of the load result is dropped.
    m_data = std::move(loaded->data);
}

// The updateTime column names the source that decided the answer. A malformed number gets 0, since
// no source answers it.
void TestNumberData::realNumbers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<qint64>("updateTime");

    // Short names so the rows below fit on a line.
    const qint64 lib = LibphonenumberReleased, open = OpenDataReleased;
    QTest::newRow("Beijing mobile")
        << "13800138000" << QStringList{"北京", "北京", "中国移动"} << open;
    QTest::newRow("Guizhou telecom")
        << "13312345678" << QStringList{"贵州", "遵义", "中国电信"} << open;
    QTest::newRow("Chongqing") << "13012345678" << QStringList{"重庆", "重庆", "中国联通"} << open;
    QTest::newRow("Inner Mongolia")
        << "13000950000" << QStringList{"内蒙古", "包头", "中国联通"} << lib;
    QTest::newRow("Xinjiang") << "13000960000" << QStringList{"新疆", "乌鲁木齐", "中国联通"}
                              << lib;
    // Segments libphonenumber does not place, from the open data.
    QTest::newRow("199") << "19949250000" << QStringList{"河南", "安阳", "中国电信"} << open;
    QTest::newRow("166") << "16648600000" << QStringList{"内蒙古", "赤峰", "中国联通"} << open;
    QTest::newRow("173") << "17350000000" << QStringList{"福建", "厦门", "中国电信"} << open;
    QTest::newRow("195") << "19544900000" << QStringList{"北京", "北京", "中国移动"} << open;
    QTest::newRow("198") << "19850000000" << QStringList{"江苏", "南通", "中国移动"} << open;
    // Only libphonenumber lists 147007: its six digits answer.
    QTest::newRow("only libphonenumber")
        << "14700750000" << QStringList{"广西", "河池", "中国移动"} << lib;
    // libphonenumber's 130005 says Guangzhou, the open data's 1300059 Nanning: seven digits win.
    QTest::newRow("longer prefix wins")
        << "13000590000" << QStringList{"广西", "南宁", "中国联通"} << open;
    // Both list 1344073 and disagree: the newer source, libphonenumber, wins the tie.
    QTest::newRow("newer wins a tie")
        << "13440730000" << QStringList{"上海", "上海", "中国移动"} << lib;
    QTest::newRow("virtual carrier")
        << "16710000000" << QStringList{"北京", "北京", "中国联通虚拟运营商"} << open;
    QTest::newRow("IoT carrier") << "14760000000" << QStringList{"福建", "厦门", "中国移动物联网"}
                                 << lib;
    QTest::newRow("satellite carrier")
        << "13490000000" << QStringList{"北京", "北京", "中国电信卫星"} << open;
    QTest::newRow("emergency satellite")
        << "17406000000" << QStringList{"陕西", "西安", "应急通信卫星"} << open;
    // Province names are answered in their short form, without the suffix.
    QTest::newRow("吉林省 made short")
        << "13104400000" << QStringList{"吉林", "长春", "中国联通"} << open;
    QTest::newRow("海南省 made short")
        << "14523800000" << QStringList{"海南", "海口", "中国联通"} << open;
    // Segments only the older data places fill in; its own date goes with them.
    const qint64 fill = FillReleased;
    QTest::newRow("192 from the older data")
        << "19212345678" << QStringList{"重庆", "重庆", "中国广电"} << fill;
    QTest::newRow("197 from the older data")
        << "19712345678" << QStringList{"安徽", "亳州", "中国移动"} << fill;
    QTest::newRow("190 from the older data")
        << "19023800000" << QStringList{"湖北", "武汉", "中国电信"} << fill;
    QTest::newRow("149 from the open data")
        << "14910000000" << QStringList{"上海", "上海", "中国电信"} << open;
    QTest::newRow("149 only the older data places")
        << "14986000000" << QStringList{"江苏", "南京", "中国电信"} << fill;
    QTest::newRow("144 from the older data")
        << "14410040000" << QStringList{"上海", "上海", "中国移动"} << fill;
    QTest::newRow("141 IoT") << "14100000000" << QStringList{"江苏", "南京", "中国电信物联网"}
                             << open;
    // The segment has a carrier in libphonenumber but no place, so the carrier alone comes back
    // with libphonenumber's time.
    QTest::newRow("unplaced, carrier known")
        << "19000000000" << QStringList{"", "", "中国电信"} << lib;
    // Outside the mobile segments nothing is answered, not even a carrier. The time still reports
    // libphonenumber, as the newest source.
    QTest::newRow("unknown prefix") << "00000000000" << QStringList{"", "", ""} << lib;
    // libphonenumber's fixed-line data: not read as places of mobile numbers.
    QTest::newRow("fixed line 10") << "10000000000" << QStringList{"", "", ""} << lib;
    QTest::newRow("fixed line 99") << "99999999999" << QStringList{"", "", ""} << lib;
    QTest::newRow("below the mobile segments") << "12912345678" << QStringList{"", "", ""} << lib;
    // Ten digits: rejected before any prefix is looked up, hence time 0.
    QTest::newRow("not 11 digits") << "1380013800" << QStringList{"", "", ""} << 0LL;
    QTest::newRow("letter") << "1380013800a" << QStringList{"", "", ""} << 0LL;
}

// The answer and the time are compared separately, so a row can fail on the source even when the
// text matches.
void TestNumberData::realNumbers()
{
    QFETCH(QString, number);
    QFETCH(QStringList, answer);
    QFETCH(qint64, updateTime);
    QCOMPARE(answerOf(*m_data, number.toStdString()), answer);
    QCOMPARE(m_data->lookup(number.toStdString()).updateTime, updateTime);
}

// Rebuilds every expected answer straight from the raw files with the merge rules written out by
// hand, then compares that against the loaded NumberData for tens of thousands of numbers.
void TestNumberData::agreesWithTheLongestPrefixOfEverySource()
{
    const NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    // The fuzz helpers read libphonenumber's geocode and carrier files into key/value pairs. They
    // are copied into hash maps for longestPrefix.
    const auto geocodeMap = fuzz::readBson(files.geocodes);
    const auto carrierMap = fuzz::readBson(files.carriers);
    const auto prefixFile = PrefixFile::read(files.prefixes);
    const auto fillFile = PrefixFile::read(files.fill);
    QVERIFY2(geocodeMap, failureText(geocodeMap));
    QVERIFY2(carrierMap, failureText(carrierMap));
    QVERIFY2(prefixFile, failureText(prefixFile));
    QVERIFY2(fillFile, failureText(fillFile));
    const std::unordered_map<std::string, std::string> geocodes(geocodeMap->begin(),
                                                                geocodeMap->end());
    const std::unordered_map<std::string, std::string> carriers(carrierMap->begin(),
                                                                carrierMap->end());
    // Expands each run into one key per seven-digit prefix. Run {1380000, 10, 0} gives "1380000"
    // to "1380009", all pointing at places[0]. emplace keeps the first entry if a key repeats.
    std::unordered_map<std::string, const PrefixFile::Place*> open;
    for (const PrefixFile::Run& run : prefixFile->runs)
        for (std::uint32_t prefix = run.first; prefix < run.first + run.count; ++prefix)
            open.emplace(std::to_string(prefix), &prefixFile->places[run.place]);
    std::unordered_map<std::string, const PrefixFile::Place*> older;
    for (const PrefixFile::Run& run : fillFile->runs)
        for (std::uint32_t prefix = run.first; prefix < run.first + run.count; ++prefix)
            older.emplace(std::to_string(prefix), &fillFile->places[run.place]);

    // Random numbers over every segment, and both ends of every prefix any source lists.
    std::vector<std::string> numbers;
    // A fixed seed makes the same 50,000 numbers come up on every run, so a failure can be
    // reproduced.
    QRandomGenerator random(86);
    // 13000000000 plus a value below 7000000000 spans 13000000000 to 19999999999, the segments 130
    // to 199.
    for (int i = 0; i < 50000; ++i)
        numbers.push_back(
            QByteArray::number(13000000000LL + random.bounded(7000000000LL)).toStdString());
    for (const auto* keys : {&geocodes, &carriers})
        for (const auto& entry : *keys) {
            // Pads a key to eleven digits with zeros, or with nines, and cuts it there. Key
            // "13800" gives 13800000000 and 13800999999, the first and last numbers it covers.
            numbers.push_back((entry.first + std::string(11, '0')).substr(0, 11));
            numbers.push_back((entry.first + std::string(11, '9')).substr(0, 11));
        }
    for (const PrefixFile* file : {&*prefixFile, &*fillFile})
        for (const PrefixFile::Run& run : file->runs) {
            // The first and last numbers of a run. Run {1380000, 10} gives 13800000000 and
            // 13800099999.
            numbers.push_back(std::to_string(run.first) + "0000");
            numbers.push_back(std::to_string(run.first + run.count - 1) + "9999");
        }

    for (const std::string& number : numbers) {
        // Seven digits of the open data beat libphonenumber's shorter prefixes and lose a tie
        // to it, the newer source; its carriers are at most four digits long.
        std::size_t length = 0;
        // length is written only when a geocode is found, so it is read only behind the
        // description check.
        const std::string* description = longestPrefix(geocodes, number, &length);
        const auto inOpen = open.find(number.substr(0, 7));
        const PrefixFile::Place* openPlace = inOpen == open.end() ? nullptr : inOpen->second;
        QStringList expected{"", "", ""};
        // The open data's seven digits win only when libphonenumber has no place or a shorter one.
        // A seven-digit geocode ties, and libphonenumber, as the newer source, keeps it.
        if (openPlace && (!description || length < 7))
            expected = {QString::fromStdString(openPlace->province),
                        QString::fromStdString(openPlace->city), ""};
        else if (description) {
            // Splits libphonenumber's single description string into the province and city the
            // answer gives.
            const ProvinceNames::Place place = ProvinceNames::split(*description);
            expected = {QString::fromStdString(place.province), QString::fromStdString(place.city),
                        ""};
        }
        // The open data's carrier comes first. Otherwise the longest libphonenumber carrier prefix
        // is used.
        if (openPlace)
            expected[2] = QString::fromStdString(openPlace->carrier);
        else if (const std::string* carrier = longestPrefix(carriers, number))
            expected[2] = QString::fromStdString(*carrier);
        // The older data only fills a place, or a carrier, that both others leave open.
        if (const auto inOlder = older.find(number.substr(0, 7)); inOlder != older.end()) {
            const PrefixFile::Place& place = *inOlder->second;
            if (expected[0].isEmpty())
                expected = {QString::fromStdString(place.province),
                            QString::fromStdString(place.city), expected[2]};
            if (expected[2].isEmpty())
                expected[2] = QString::fromStdString(place.carrier);
        }
        // Whatever the sources say, a number outside the mobile segments expects three empty
        // fields. The first three characters are digits here, so stoi is defined.
        if (!MobileSegments::isMobile(std::stoi(number.substr(0, 3))))
            expected = QStringList{"", "", ""};
        const QStringList got = answerOf(*m_data, number);
        // QFAIL stops at the first mismatch and prints the number with both answers.
        if (got != expected)
            QFAIL(qPrintable(QString::fromStdString(number) + ": " + got.join('|') +
                             " instead of " + expected.join('|')));
    }
}

// Compares every seven-digit prefix from 1300000 to 1999999 (700,000 lookups) between a load
// without fill and overrides and the full shipped data. Each prefix gets "0000" appended to make
// eleven digits.
void TestNumberData::fillNeverChangesWhatTheOtherDataAnswers()
{
    // Every seven-digit prefix of the mobile segments: no source lists a longer one.
    NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    // Without fill and overrides, `without` shows what the other sources answer on their own.
    files.fill.clear();
    files.overrides.clear();
    const auto loaded = NumberData::load(files);
    QVERIFY2(loaded, failureText(loaded));
    const NumberData* without = &loaded->data;
    int filledPlaces = 0, filledCarriers = 0;
    for (int prefix = 1300000; prefix < 2000000; ++prefix) {
        const std::string number = std::to_string(prefix) + "0000";
        const NumberData::Answer before = without->lookup(number);
        const NumberData::Answer after = m_data->lookup(number);
        // Where a place was known, the full data must give the same three fields and the same
        // time. Elsewhere the test only counts how many prefixes the fill places.
        if (!before.province.empty()) {
            if (answerOf(*m_data, number) != answerOf(*without, number) ||
                after.updateTime != before.updateTime)
                QFAIL(qPrintable(QString::fromStdString(number) + ": the filling data changed " +
                                 answerOf(*without, number).join('|') + " to " +
                                 answerOf(*m_data, number).join('|')));
        } else {
            filledPlaces += !after.province.empty();
        }
        // The carrier is checked on its own. A known carrier must stay, even where the place was
        // open and got filled.
        if (!before.carrier.empty())
            QCOMPARE(after.carrier, before.carrier);
        else
            filledCarriers += !after.carrier.empty();
    }
    // It does fill: most of 192 alone is ten thousand prefixes.
    QVERIFY2(filledPlaces > 30000, qPrintable(QString::number(filledPlaces)));
    // qInfo reports the counts without failing, so a drop in the carrier count is seen but not
    // enforced.
    qInfo("the filling data places %d prefixes and names the carrier of %d", filledPlaces,
          filledCarriers);
}

// Samples 400 random numbers per segment and requires a minimum number placed. Thresholds are out
// of 400, so 200 means half.
void TestNumberData::placesRandomNumbersInEveryBusySegment()
{
    // The busy segments libphonenumber's data left unplaced place half their numbers or more;
    // the newest, which only the older data places, at least what it holds of them. 174 and
    // 196 are barely issued.
    QMap<int, int> atLeast; // of 400
    for (int segment : {162, 165, 166, 167, 171, 172, 173, 175, 191, 193, 195, 198, 199})
        atLeast[segment] = 200;
    atLeast[192] = 340; // 85 %
    atLeast[190] = 240; // 60 %
    atLeast[197] = 160; // 40 %
    // A fixed seed keeps the samples, and so the counts, the same on each run.
    QRandomGenerator random(2026);
    QStringList thin;
    for (const auto& [segment, least] : atLeast.asKeyValueRange()) {
        int placed = 0;
        for (int i = 0; i < 400; ++i) {
            // segment * 100000000 plus a value below 100000000 stays inside the segment. Segment
            // 192 gives 19200000000 to 19299999999.
            const std::string number =
                QByteArray::number(segment * 100000000LL + random.bounded(100000000LL))
                    .toStdString();
            const NumberData::Answer answer = m_data->lookup(number);
            placed += answer.province.empty() ? 0 : 1;
        }
        // Every thin segment is gathered before failing, so one run reports all of them.
        if (placed < least)
            thin << QStringLiteral("%1: %2 of 400").arg(segment).arg(placed);
    }
    QVERIFY2(thin.isEmpty(), qPrintable(thin.join(", ")));
}

// Each segment covers 10,000 seven-digit prefixes. olderData and openData count the prefixes each
// file lists there. placed and carried count the merged answers.
void TestNumberData::thinSegmentsPlaceEveryPrefixTheirSourcesPlace_data()
{
    // Exact counts of the pinned data, so a converter or merge that loses a prefix shows here.
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("openData");  // php-mobile-locator's file
    QTest::addColumn<int>("olderData"); // phone2region's file
    QTest::addColumn<int>("placed");    // of its 10,000 seven-digit prefixes, merged
    QTest::addColumn<int>("carried");   // merged answers that name a carrier

    QTest::newRow("141") << 141 << 180 << 204 << 204 << 204;
    QTest::newRow("144") << 144 << 0 << 1642 << 1642 << 1642;
    QTest::newRow("149") << 149 << 3317 << 3729 << 3729 << 3729;
    // Merged counts can exceed either file's count, since the sources' prefixes are combined. For
    // 174 and the rows below it, carried reaches all 10,000 while placed stays low, because a
    // carrier is answered for prefixes no source places.
    QTest::newRow("162") << 162 << 6000 << 7701 << 7710 << 7710;
    QTest::newRow("174") << 174 << 1010 << 1037 << 1037 << 10000;
    QTest::newRow("190") << 190 << 91 << 7486 << 7486 << 10000;
    QTest::newRow("196") << 196 << 1320 << 1463 << 1463 << 10000;
    QTest::newRow("197") << 197 << 0 << 4778 << 4778 << 10000;
}

void TestNumberData::thinSegmentsPlaceEveryPrefixTheirSourcesPlace()
{
    QFETCH(int, segment);
    QFETCH(int, openData);
    QFETCH(int, olderData);
    QFETCH(int, placed);
    QFETCH(int, carried);

    const NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    const auto openFile = PrefixFile::read(files.prefixes);
    const auto olderFile = PrefixFile::read(files.fill);
    QVERIFY2(openFile, failureText(openFile));
    QVERIFY2(olderFile, failureText(olderFile));
    // Segment 141 covers prefixes 1410000 up to, but not including, 1420000.
    const std::uint32_t first = std::uint32_t(segment) * 10000, end = first + 10000;
    std::vector<const char*> listedBy(10000, nullptr);
    // Counts the file's prefixes that fall inside the segment, clipping each run with max and min;
    // a run outside the segment yields no iterations. Only places with a province mark listedBy. A
    // later file overwrites the name, so a prefix both files place is reported under the older
    // data.
    auto listed = [&](const PrefixFile& file, const char* name) {
        int count = 0;
        for (const PrefixFile::Run& run : file.runs)
            for (std::uint32_t prefix = std::max(run.first, first);
                 prefix < std::min(run.first + run.count, end); ++prefix) {
                ++count;
                if (!file.places[run.place].province.empty())
                    listedBy[prefix - first] = name;
            }
        return count;
    };
    QCOMPARE(listed(*openFile, "php-mobile-locator"), openData);
    QCOMPARE(listed(*olderFile, "phone2region"), olderData);

    int placedHere = 0, carriedHere = 0;
    for (std::uint32_t prefix = first; prefix < end; ++prefix) {
        // "0000" makes the first number of the prefix.
        const std::string number = std::to_string(prefix) + "0000";
        const NumberData::Answer answer = m_data->lookup(number);
        // A prefix that either file places must be placed in the merged data too, whichever source
        // wins it.
        if (listedBy[prefix - first] && answer.province.empty())
            QFAIL(qPrintable(QStringLiteral("%1: placed by %2, unplaced in the merged data")
                                 .arg(prefix)
                                 .arg(listedBy[prefix - first])));
        if (!answer.province.empty()) {
            ++placedHere;
            // A placed answer must carry a well-formed area code and zip, from a prefix file or
            // from the city table.
            if (!PlaceCodes::isAreaCode(answer.areaCode) || !PlaceCodes::isZip(answer.zip))
                QFAIL(qPrintable(QString::fromStdString(number) + ": placed without codes"));
        }
        carriedHere += answer.carrier.empty() ? 0 : 1;
    }
    qInfo("%d: %d of 10,000 prefixes placed (%.1f %%), %d with a carrier", segment, placedHere,
          placedHere / 100.0, carriedHere);
    QCOMPARE(placedHere, placed);
    QCOMPARE(carriedHere, carried);
}

// Sources in mergeRules have times 100 (old), 200 (young), 300 (overrides) and 50 (fill). The
// expected times follow from these.
void TestNumberData::mergeRules_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<qint64>("updateTime");

    QTest::newRow("only prefix") << "13850000000" << QStringList{"北京", "北京", "中国移动"}
                                 << 100LL;
    // Old and young both list 13800. The newer source, young, wins the tie.
    QTest::newRow("tie: newer wins")
        << "13800000000" << QStringList{"天津", "天津", "中国移动"} << 200LL;
    QTest::newRow("tie: newer wins, last")
        << "13800999999" << QStringList{"天津", "天津", "中国移动"} << 200LL;
    // Old's 138001 (six digits) beats young's 13800 (five), so old's place and time win.
    QTest::newRow("longer older beats shorter newer")
        << "13800100000" << QStringList{"江苏", "常州", "中国移动"} << 100LL;
    QTest::newRow("newer, four digits")
        << "13801000000" << QStringList{"广东", "深圳", "中国移动"} << 200LL;
    // Young's 1381 with an empty place hides old's shorter 138. The carrier still comes from old's
    // "13".
    QTest::newRow("known unplaced hides shorter")
        << "13815000000" << QStringList{"", "", "中国移动"} << 100LL;
    // The filling source answers only what the data leaves open, in place and in carrier.
    QTest::newRow("fill never beats a place")
        << "13840000000" << QStringList{"北京", "北京", "中国移动"} << 100LL;
    // 13700000000 has no place in old or young. The fill's 1370 places it but keeps old's carrier,
    // not the fill's.
    QTest::newRow("fill places an open prefix, carrier kept")
        << "13700000000" << QStringList{"湖南", "长沙", "中国移动"} << 50LL;
    // Young left 1381 unplaced; the fill's seven-digit 1381000 fills it.
    QTest::newRow("fill places a known unplaced prefix")
        << "13810000000" << QStringList{"河南", "洛阳", "中国移动"} << 50LL;
    QTest::newRow("fill gives the carrier too where none is known")
        << "14100000000" << QStringList{"西藏", "拉萨", "中国电信"} << 50LL;
    QTest::newRow("fill: its longer prefix first")
        << "14100500000" << QStringList{"西藏", "日喀则", "中国电信"} << 50LL;
    // Mine's 1419 outranks the fill's 141 and its time is taken.
    QTest::newRow("override beats fill")
        << "14190000000" << QStringList{"海南", "三亚", "中国电信"} << 300LL;
    QTest::newRow("carrier alone")
        << "13820000000" << QStringList{"北京", "北京", "中国联通"} << 100LL;
    // Mine's four-digit 1383 beats old's seven-digit 1383123. An override wins regardless of
    // length.
    QTest::newRow("override beats longer")
        << "13831230000" << QStringList{"海南", "海口", "中国电信"} << 300LL;
    // Only old's carrier prefix "13" matches. The fill's 1370 does not cover 1379.
    QTest::newRow("carrier only") << "13799999999" << QStringList{"", "", "中国移动"} << 100LL;
    // The overrides' own time is their file's last edit: it does not date the data.
    QTest::newRow("nothing: newest data source")
        << "14000000000" << QStringList{"", "", ""} << 200LL;
    // The last number under old's 138 is still covered.
    QTest::newRow("last of a page")
        << "13899999999" << QStringList{"北京", "北京", "中国移动"} << 100LL;
}

// Each row is checked twice, with young added before and after the others, so source ids differ
// between the two passes while the entries stay the same.
void TestNumberData::mergeRules()
{
    QFETCH(QString, number);
    QFETCH(QStringList, answer);
    QFETCH(qint64, updateTime);

    // The same entries whichever order the sources come in.
    for (bool youngFirst : {false, true}) {
        NumberData::Builder builder;
        const int young = youngFirst ? builder.addSource("young", 200) : -1;
        const int old = builder.addSource("old", 100);
        const int mine = builder.addSource("mine", 300, NumberData::Builder::Overrides);
        const int newer = youngFirst ? young : builder.addSource("young", 200);
        const int fill = builder.addSource("fill", 50, NumberData::Builder::Fill);
        // Untouched in the place or carrier slot makes the entry set only the other field. Old's
        // "13" sets a carrier and no place.
        const std::uint32_t keep = NumberData::Builder::Untouched;
        builder.add(fill, "1384", builder.place(fill, "河南", "郑州"), keep);
        builder.add(fill, "1370", builder.place(fill, "湖南", "长沙"),
                    builder.carrier(fill, "中国联通"));
        builder.add(fill, "1381000", builder.place(fill, "河南", "洛阳"), keep);
        builder.add(fill, "141", builder.place(fill, "西藏", "拉萨"),
                    builder.carrier(fill, "中国电信"));
        builder.add(fill, "141005", builder.place(fill, "西藏", "日喀则"), keep);
        builder.add(mine, "1419", builder.place(mine, "海南", "三亚"), keep);
        builder.add(mine, "1383", builder.place(mine, "海南", "海口"),
                    builder.carrier(mine, "中国电信"));
        builder.add(old, "1383123", builder.place(old, "河北", "石家庄"), keep);
        builder.add(old, "138", builder.place(old, "北京", "北京"), keep);
        builder.add(old, "13", keep, builder.carrier(old, "中国移动"));
        builder.add(newer, "1380", builder.place(newer, "广东", "深圳"), keep);
        builder.add(old, "13800", builder.place(old, "上海", "上海"), keep);
        builder.add(newer, "13800", builder.place(newer, "天津", "天津"), keep);
        builder.add(old, "138001", builder.place(old, "江苏", "常州"), keep);
        // Empty names record the prefix as known to have no place, which differs from not listing
        // it.
        builder.add(newer, "1381", builder.place(newer, "", ""), keep);
        builder.add(newer, "1382", keep, builder.carrier(newer, "中国联通"));
        const NumberData data = builder.build();
        QCOMPARE(answerOf(data, number.toStdString()), answer);
        QCOMPARE(data.lookup(number.toStdString()).updateTime, updateTime);
    }
}

// nestedPrefixes checks how nested libphonenumber-style prefixes resolve at their edges, and that
// only segments 130 to 199 are placed.
void TestNumberData::nestedPrefixes_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("answer");

    QTest::newRow("inside the outer prefix")
        << "13801000000" << QStringList{"北京", "北京", "中国移动"};
    QTest::newRow("first of the inner prefix")
        << "13800000000" << QStringList{"上海", "上海", "中国移动"};
    QTest::newRow("last of the inner prefix")
        << "13800999999" << QStringList{"上海", "上海", "中国移动"};
    // 138005 gives both the innermost place and its own carrier, overriding the carrier "1".
    QTest::newRow("innermost, other carrier")
        << "13800500000" << QStringList{"广东", "深圳", "中国联通"};
    QTest::newRow("last of the outer prefix")
        << "13899999999" << QStringList{"北京", "北京", "中国移动"};
    QTest::newRow("just before: carrier only") << "13799999999" << QStringList{"", "", "中国移动"};
    QTest::newRow("just after: carrier only") << "13900000000" << QStringList{"", "", "中国移动"};
    // The "9" geocode would match, but segment 999 is not a mobile segment.
    QTest::newRow("highest number") << "99999999999" << QStringList{"", "", ""};
    QTest::newRow("lowest number") << "00000000000" << QStringList{"", "", ""};
    // Only the mobile segments, 130 to 199, are placed, whatever the data lists elsewhere.
    QTest::newRow("fixed line") << "10012345678" << QStringList{"", "", ""};
    QTest::newRow("just below the mobile segments") << "12999999999" << QStringList{"", "", ""};
    // No geocode covers 130, but carrier "1" does.
    QTest::newRow("first mobile number") << "13000000000" << QStringList{"", "", "中国移动"};
    QTest::newRow("last mobile number") << "19999999999" << QStringList{"", "", "中国移动"};
    QTest::newRow("just above the mobile segments") << "20000000000" << QStringList{"", "", ""};
}

void TestNumberData::nestedPrefixes()
{
    QFETCH(QString, number);
    QFETCH(QStringList, answer);

    // Builds NumberData from a geocode map and a carrier map shaped like libphonenumber's. Full
    // names such as 广东省深圳市 are split into the short province and the city.
    const NumberData data = fuzz::numberData({{"138", "北京市"},
                                              {"13800", "上海市"},
                                              {"138005", "广东省深圳市"},
                                              {"10", "北京市"},
                                              {"9", "新疆维吾尔自治区伊犁哈萨克自治州"}},
                                             {{"1", "中国移动"}, {"138005", "中国联通"}});
    QCOMPARE(answerOf(data, number.toStdString()), answer);
}

// Override files are tab-separated: prefix, province, city, carrier, and optionally area code and
// zip. Lines starting with # are skipped, as are blank lines; a CR before the line end and a
// leading byte order mark are accepted. refused holds the start of the report that follows the
// path.
void TestNumberData::overrides_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QStringList>("codes"); // area code and zip code
    QTest::addColumn<QString>("refused");   // what the report says; empty: accepted

    // Short carrier spellings are answered in their full form, as the expected rows show. An empty
    // city after a municipality answers the municipality's name.
    const QByteArray good = "# our own prefixes\n"
                            "197\t广东省\t深圳市\t移动\n"
                            "\n"
                            "1994925\t北京市\t\t中国联通虚拟运营商\r\n"
                            "13800\t吉林\t吉林\t应急通信/卫星\n"
                            "1994926\t广东\t深圳\t移动\t0755\t518048\n"
                            "1994927\t广东\t深圳\t移动\t\t\n";
    // The codes the city table gives Shenzhen, used when the file gives none.
    const QStringList shenzhen{"0755", "518000"};
    QTest::newRow("fresh segment")
        << good << "19700000000" << QStringList{"广东", "深圳", "中国移动"} << shenzhen
        << QString();
    QTest::newRow("municipality, CR LF")
        << good << "19949250000" << QStringList{"北京", "北京", "中国联通虚拟运营商"}
        << QStringList{"010", "100000"} << QString();
    // The override's five-digit 13800 beats any longer prefix the shipped data lists for
    // 13800138000.
    QTest::newRow("beats a longer prefix")
        << good << "13800138000" << QStringList{"吉林", "吉林", "应急通信卫星"}
        << QStringList{"0432", "132000"} << QString();
    QTest::newRow("its own codes")
        << good << "19949260000" << QStringList{"广东", "深圳", "中国移动"}
        << QStringList{"0755", "518048"} << QString();
    QTest::newRow("byte order mark")
        << "\xEF\xBB\xBF" + good << "19700000000" << QStringList{"广东", "深圳", "中国移动"}
        << shenzhen << QString();
    // The fields are present but empty, so the place's table codes are used.
    QTest::newRow("empty codes: the place's")
        << good << "19949270000" << QStringList{"广东", "深圳", "中国移动"} << shenzhen
        << QString();
    // Computed from m_data when the rows are made, so the row holds whatever the shipped data
    // answers.
    QTest::newRow("others untouched") << good << "13900000000" << answerOf(*m_data, "13900000000")
                                      << codesOf(*m_data, "13900000000") << QString();

    // A refused file leaves the shipped answer and codes of this number as they were. Every bad
    // row checks that.
    const QStringList unchanged = answerOf(*m_data, "13800138000");
    const QStringList unchangedCodes = codesOf(*m_data, "13800138000");
    // Pairs of file content and the expected start of the report. The report is matched with
    // startsWith, so a reason can stop partway, as with "1380a".
    const QList<std::pair<QByteArray, QString>> bad = {
        {"138\t北京\t北京\n13\t北京\t北京\t移动\n",
         "line 1: expected prefix, province, city and carrier"},
        {"138\t北京\t北京\t移动\t010\n",
         "line 1: expected prefix, province, city and carrier separated by tabs, and maybe area "
         "code and zip code, found 5 fields"},
        {"13800\t北京\t北京\t移动\n# fine\n13\t北京\t北京\t移动\n",
         "line 3: the prefix \"13\" is not 3 to 7 digits"},
        {"13800001\t北京\t北京\t移动\n", "line 1: the prefix \"13800001\" is not 3 to 7 digits"},
        {"1380a\t北京\t北京\t移动\n", "line 1: the prefix \"1380a\""},
        {"100\t北京\t北京\t移动\n",
         "line 1: the prefix \"100\" is not in a mobile segment (130 to 199)"},
        {"13800\t北平\t北京\t移动\n", "line 1: \"北平\" is not a province-level name"},
        {"13800\t北京\t北京\t铁通\n", "line 1: \"铁通\" is not a carrier"},
        {"13800\t北京\t北\xff\t移动\n", "line 1: text that is not UTF-8"},
        {"13800\t北京\t北京\t移动\t10\t100000\n",
         "line 1: \"10\" is not an area code (0 and 2 or 3 digits)"},
        {"13800\t北京\t北京\t移动\t010\t10000\n", "line 1: \"10000\" is not a zip code (6 digits)"},
        // A file cut short, or still being written, is not taken in part.
        {"13800\t北京\t北京\t移动\n13801\t北京\t北", "the file does not end with a line end"},
        // What the file says is shown without control characters, and cut short.
        {"13800\t北\x1b[2J\t北京\t移动\n", "line 1: \"北\\x1b[2J\" is not a province-level name"},
        {"13800\t北京\t北京\t" + QByteArray(200, 'x') + "\n",
         "line 1: \"" + QString(60, u'x') + "…\" is not a carrier"},
    };
    // The reason doubles as the row name, so a failing row shows what it was meant to refuse.
    for (const auto& [file, why] : bad)
        QTest::newRow(qPrintable("refused: " + why))
            << file << "13800138000" << unchanged << unchangedCodes << why;
}

void TestNumberData::overrides()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, number);
    QFETCH(QStringList, answer);
    QFETCH(QStringList, codes);
    QFETCH(QString, refused);

    TestFiles folder;
    NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    // write() returns the path of the file it made in the temporary folder.
    files.overrides = folder.write("overrides.tsv", file).toStdString();
    const auto loaded = NumberData::load(files);
    QVERIFY2(loaded, failureText(loaded));
    const NumberData* data = &loaded->data;
    QCOMPARE(answerOf(*data, number.toStdString()), answer);
    QCOMPARE(codesOf(*data, number.toStdString()), codes);
    // Stays empty unless the overrides were refused.
    const QString said = loaded->overridesRefused
                             ? QString::fromStdString(loaded->overridesRefused->error)
                             : QString();
    if (refused.isEmpty()) {
        QCOMPARE(said, QString());
        // An accepted file is loaded as the last source, named "overrides".
        QCOMPARE(data->sources().back().name, std::string("overrides"));
    } else {
        // Named with its path, so the user knows which file to mend.
        QVERIFY2(said.startsWith(QString::fromStdString(files.overrides) + " " + refused),
                 qPrintable(said));
        // When the file is refused, the overrides source is left out and three sources remain.
        QCOMPARE(data->sources().size(), std::size_t(3));
    }
}

// An overrides file with no entries loads either way. Unless one line is exactly "# empty"
// (trailing blanks, CR or a leading byte order mark allowed), the load also attaches a warning.
void TestNumberData::emptyOverridesSayTheyAreMeantToBe_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("meant"); // says it is meant to be empty

    QTest::newRow("no bytes") << QByteArray() << false;
    QTest::newRow("blank lines") << QByteArray("\n\r\n") << false;
    QTest::newRow("only comments") << QByteArray("# our own prefixes\n") << false;
    QTest::newRow("marked") << QByteArray("# our own prefixes\n# empty\n") << true;
    QTest::newRow("marked, CR LF and a blank after it") << QByteArray("# empty \r\n") << true;
    QTest::newRow("marked after a byte order mark") << QByteArray("\xEF\xBB\xBF# empty\n") << true;
    QTest::newRow("the mark is not a word in a comment")
        << QByteArray("# empty for now\n") << false;
}

void TestNumberData::emptyOverridesSayTheyAreMeantToBe()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, meant);

    // Served either way: at start an empty file is no error; the reloader refuses it unmarked.
    TestFiles folder;
    NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    files.overrides = folder.write("overrides.tsv", file).toStdString();
    const auto loaded = NumberData::load(files);
    QVERIFY2(loaded, failureText(loaded));
    QVERIFY(!loaded->overridesRefused);
    QCOMPARE(loaded->data.sources().back().name, std::string("overrides"));
    // Accepted in every row, with zero prefixes and answers identical to the shipped data.
    QCOMPARE(loaded->data.sources().back().prefixes, std::size_t(0));
    QCOMPARE(answerOf(loaded->data, "13800138000"), answerOf(*m_data, "13800138000"));
    if (meant) {
        QVERIFY(!loaded->overridesEmpty);
    } else {
        QVERIFY(loaded->overridesEmpty);
        // The whole warning is compared, including the path, so changing the text means changing
        // this row.
        QCOMPARE(QString::fromStdString(loaded->overridesEmpty->error),
                 QString::fromStdString(files.overrides) +
                     " holds no overrides: it may be being rewritten (write a new file and "
                     "rename it over the old one); a file meant to be empty holds the line "
                     "\"# empty\"");
    }
}

// Builds a valid one-place, one-run prefix file and damages it in ways the loader must refuse.
void TestNumberData::badDataFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("prefixFile"); // empty: no such file
    QTest::addColumn<QString>("why");

    PrefixFile small;
    small.provenance = "a test";
    small.released = 1700000000;
    small.places = {{"北京", "北京", "中国移动", {}, {}}};
    small.runs = {{1380000, 10, 0}};
    // write() produces the header, with its counts and checksum, followed by the body.
    const QByteArray whole = QByteArray::fromStdString(small.write());
    QByteArray changed = whole;
    // The body ends "1380000\t10\t0\n". The fourth byte from the end is the 0 of the count 10,
    // which becomes 19: still a number, but no longer matching the checksum.
    changed[changed.size() - 4] = '9'; // the run's count, still a number
    PrefixFile notUtf8 = small;
    notUtf8.places[0].city = "北\xff";

    QTest::newRow("missing") << QByteArray() << "cannot read";
    // Cutting five bytes leaves a body shorter than the header says.
    QTest::newRow("truncated") << whole.left(whole.size() - 5) << "truncated: ";
    QTest::newRow("wrong checksum") << changed << "checksum does not match";
    // An appended run makes the body longer than the header and the checksum cover.
    QTest::newRow("longer than its header") << whole + "1390000\t1\t0\n"
                                            << "checksum does not match";
    QTest::newRow("not UTF-8") << QByteArray::fromStdString(notUtf8.write()) << "not UTF-8";
    // A header that promises more than its body, with a checksum that matches: no huge allocation.
    QTest::newRow("counts beyond the body")
        << QByteArray(
               "lumivo-prefixes\t1\treleased=0\trecords=0\tplaces=1000000000000\truns=0\t"
               "bytes=0\tsha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n")
        << "counts do not fit";
    // A run that names the place one past the last one listed.
    PrefixFile pastThePlaces = small;
    // Index 1 with only one place listed.
    pastThePlaces.runs = {{1380000, 10, 1}};
    QTest::newRow("run names no place")
        << QByteArray::fromStdString(pastThePlaces.write()) << "no such place";
    PrefixFile unknownProvince = small;
    unknownProvince.places[0].province = "北平";
    QTest::newRow("unknown province")
        << QByteArray::fromStdString(unknownProvince.write()) << "not a province-level short name";
    PrefixFile unknownCarrier = small;
    // The short spelling is refused here, unlike in override files, which accept it.
    unknownCarrier.places[0].carrier = "移动";
    QTest::newRow("carrier not as answers say it")
        << QByteArray::fromStdString(unknownCarrier.write()) << "not a carrier's name";
    QTest::newRow("other version")
        << QByteArray::fromStdString(small.write()).replace("\t1\t", "\t12\t")
        << "not a prefix file";
    QTest::newRow("no header") << QByteArray("1380000\t10\t0\n") << "not a prefix file";
    QTest::newRow("empty") << QByteArray("\n") << "not a prefix file";
}

void TestNumberData::badDataFilesAreRefused()
{
    QFETCH(QByteArray, prefixFile);
    QFETCH(QString, why);

    TestFiles folder;
    // An empty prefixFile row points at a path that is never written.
    const QString path = prefixFile.isEmpty() ? folder.path("none.tsv")
                                              : folder.write("mobile-prefixes.tsv", prefixFile);
    const auto loaded = NumberData::load(realFilesWith(path));
    QVERIFY(!loaded);
    const QString error = QString::fromStdString(loaded.reason());
    // The error must name both the path and the reason.
    QVERIFY2(error.contains(path) && error.contains(why), qPrintable(error));
}

// Seven-digit prefixes end at 9999999. A run from 9999990 may hold at most 10.
void TestNumberData::lastRunEndsAtTheLastPrefix_data()
{
    QTest::addColumn<quint32>("count"); // of the run from 9999990
    QTest::addColumn<bool>("accepted");

    QTest::newRow("ends at 9999999") << 10u << true;
    QTest::newRow("runs past 9999999") << 11u << false;
}

void TestNumberData::lastRunEndsAtTheLastPrefix()
{
    QFETCH(quint32, count);
    QFETCH(bool, accepted);

    PrefixFile file;
    file.provenance = "a test";
    file.released = 1700000000;
    file.places = {{"北京", "北京", "中国移动", {}, {}}};
    // Two runs of 10 each, so 20 records when accepted. The first run is there so the last one is
    // not the only entry.
    file.runs = {{1380000, 10, 0}, {9999990, count, 0}};
    const Expected<PrefixFile, std::string> parsed = PrefixFile::parse(file.write());
    QCOMPARE(bool(parsed), accepted);
    if (accepted)
        QCOMPARE(parsed->records(), std::size_t(20));
    else
        QCOMPARE(QString::fromStdString(parsed.reason()),
                 QStringLiteral("entry 3 after the header: runs must be in order, not overlap and "
                                "stay within seven digits"));
}

// The codes a prefix file gives a place serve the numbers any source places there, before the
// city table's, whichever of the files the load reads first.
void TestNumberData::aSourcesCodesServeItsPlaceWhoeverPlacesANumberThere()
{
    PrefixFile file;
    file.provenance = "a test";
    file.released = 1700000000;
    file.places = {{"北京", "北京", "中国移动", "0999", "999999"}};
    file.runs = {{1990000, 1, 0}};
    TestFiles folder;
    const auto loaded = NumberData::load(realFilesWith(
        folder.write("mobile-prefixes.tsv", QByteArray::fromStdString(file.write()))));
    QVERIFY2(loaded, failureText(loaded));
    const QStringList its = {"0999", "999999"};
    QCOMPARE(codesOf(loaded->data, "19900000000"), its);
    // Placed in the same city by libphonenumber alone, which gives no codes.
    QCOMPARE(answerOf(loaded->data, "13800138000").mid(0, 2), (QStringList{"北京", "北京"}));
    QCOMPARE(codesOf(loaded->data, "13800138000"), its);
}

// Each kind of path must be refused before any read that could block or grow large. The report
// reads "cannot read <path>: <why>".
void TestNumberData::filesThatAreNotPlainAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");

    // Opened without blocking: a pipe nobody writes to must not hang the load.
    QTest::newRow("named pipe") << "fifo"
                                << "not a regular file";
    QTest::newRow("folder") << "folder"
                            << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "not a regular file";
    // Sparse: no disk space taken, and no 65 MiB read or reserved either.
    QTest::newRow("65 MiB") << "large"
                            << "larger than 64 MiB";
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
}

void TestNumberData::filesThatAreNotPlainAreRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);

    TestFiles folder;
    const QString path = folder.path("mobile-prefixes.tsv");
    const QByteArray name = QFile::encodeName(path);
    // The fifo has no writer, so a blocking open would wait forever.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "zero")
        QVERIFY(QFile::link("/dev/zero", path));
    else if (kind == "large")
        QCOMPARE(::truncate(QFile::encodeName(folder.write("mobile-prefixes.tsv", "x")).constData(),
                            (65 << 20)),
                 0);
    const auto loaded = NumberData::load(realFilesWith(path));
    QVERIFY(!loaded);
    const QString error = QString::fromStdString(loaded.reason());
    QVERIFY2(error.startsWith("cannot read " + path + ": " + why), qPrintable(error));
}

void TestNumberData::fileChangedWhileReadIsRefused_data()
{
    // readSettled calls the change function between its first and second reads of the file.
    QTest::addColumn<QString>("change"); // made after the first read, before the second
    QTest::addColumn<bool>("refused");

    QTest::newRow("untouched") << "none" << false;
    // 北京 and 天津 are both six bytes in UTF-8, so the size stays the same and only the bytes differ.
    QTest::newRow("same size, other bytes") << "other bytes" << true;
    // Bytes and size as they were: only the file's time shows the write.
    QTest::newRow("same size, new time") << "same bytes" << true;
    // Appending changes the size.
    QTest::newRow("line appended") << "append" << true;
    QTest::newRow("cut short") << "cut" << true;
    // The safe update: the file that was opened stays whole and is what is read.
    QTest::newRow("renamed over") << "rename" << false;
}

void TestNumberData::fileChangedWhileReadIsRefused()
{
    QFETCH(QString, change);
    QFETCH(bool, refused);

    TestFiles folder;
    const QByteArray bytes = "13800\t北京\t北京\t移动\n13801\t北京\t北京\t移动\n";
    const QString path = folder.write("overrides.tsv", bytes);
    const QByteArray name = QFile::encodeName(path);
    // Writes from offset 0 without O_TRUNC. Content of the same length overwrites in place and
    // keeps the size.
    const auto rewrite = [&](const QByteArray& with) {
        const int fd = ::open(name.constData(), O_WRONLY);
        QCOMPARE(::pwrite(fd, with.constData(), std::size_t(with.size()), 0), with.size());
        ::close(fd);
    };
    const auto between = [&] {
        if (change == "other bytes")
            rewrite(QByteArray(bytes).replace("北京", "天津"));
        else if (change == "same bytes")
            rewrite(bytes);
        else if (change == "append") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QVERIFY(file.write("13802\t北京\t北京\t移动\n") > 0);
        } else if (change == "cut")
            QCOMPARE(::truncate(name.constData(), bytes.size() / 2), 0);
        else if (change == "rename")
            QCOMPARE(::rename(QFile::encodeName(folder.write("new", "13900\t天津\t天津\t移动\n")),
                              name.constData()),
                     0);
    };
    const Expected<std::string, GuardedFile::Problem> read =
        GuardedFile::readSettled(path.toStdString(), DataText::MaxDataFileBytes, between);
    QCOMPARE(!read, refused);
    if (refused)
        QCOMPARE(QString::fromStdString(DataText::refusalText(read.reason())),
                 QStringLiteral("it changed while it was read"));
    else
        QCOMPARE(QByteArray::fromStdString(*read), bytes);
}

// Both contents have the same length, since 北京 and 天津 are both six bytes in UTF-8. Each pwrite
// therefore replaces the whole file without changing its size.
void TestNumberData::inPlaceRewriteIsNeverTakenTorn()
{
    // 200,000 lines all 北京 or all 天津, rewritten in place by one pwrite() at a time while the
    // file is read again and again: whatever is taken is one of the two whole.
    const auto content = [](const char* place) {
        QByteArray out;
        // Prefixes 1300000 to 1499999: 200,000 lines.
        for (int prefix = 1300000; prefix < 1500000; ++prefix)
            out += QByteArray::number(prefix) + '\t' + place + '\t' + place + "\t移动\n";
        return out;
    };
    const QByteArray beijing = content("北京"), tianjin = content("天津");
    TestFiles folder;
    const QString path = folder.write("overrides.tsv", beijing);
    // Shared by both threads. `writing` ends the read loop once the writer is done; `stop` ends
    // the writer early when a problem stops the loop first.
    std::atomic<bool> writing{true}, stop{false};
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        // At most 60 writes, alternating: odd iterations write 天津, even ones 北京.
        for (int i = 1; i <= 60 && !stop; ++i) {
            const QByteArray& next = i % 2 ? tianjin : beijing;
            if (::pwrite(fd, next.constData(), std::size_t(next.size()), 0) != next.size())
                break;
            // Some writes land in the middle of a read, some between reads.
            QThread::msleep(QRandomGenerator::global()->bounded(120));
        }
        ::close(fd);
        writing = false;
    });
    int whole = 0, refused = 0;
    QString problem;
    while (writing && problem.isEmpty()) {
        const Expected<std::string, GuardedFile::Problem> read =
            GuardedFile::readSettled(path.toStdString(), DataText::MaxDataFileBytes);
        // A refusal as changed is allowed. Any other refusal, or a read that matches neither whole
        // content, is recorded as a problem and ends the loop.
        if (!read && read.reason().refusal == GuardedFile::Refusal::Changed)
            ++refused;
        else if (read && (QByteArray::fromStdString(*read) == beijing ||
                          QByteArray::fromStdString(*read) == tianjin))
            ++whole;
        else
            problem = read ? QStringLiteral("a mixture was taken")
                           : QString::fromStdString(DataText::refusalText(read.reason()));
    }
    stop = true;
    // The thread is joined before the checks, so it does not outlive the locals it captured.
    writer.join();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    qInfo("%d reads taken whole, %d refused as changed while read", whole, refused);
}

void TestNumberData::converterTurnsACheckoutIntoOneFile()
{
    TestFiles folder;
    const QString output = folder.path("mobile-prefixes.tsv");
    QProcess process;
    // The converter takes the source repository, commit and date as flags, then the checkout
    // folder and the output path.
    process.start(converter(),
                  {"--repository", "https://example.org/prefixes", "--commit", "abc123", "--date",
                   "2025-04-12T11:21:24+08:00", fixtureCheckout(), output});
    // 30 seconds to finish. The exit code is checked next, with the converter's stderr as the
    // message.
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    // The checksum of the input: its JSON files' bytes in name order.
    QCryptographicHash input(QCryptographicHash::Sha256);
    // The three fixture files, fed in name order, give the checksum the provenance must carry.
    for (const QString name : {"166", "173", "199"}) {
        QFile json(fixtureCheckout() + "/src/carrier_data_" + name + ".json");
        QVERIFY(json.open(QIODevice::ReadOnly));
        input.addData(json.readAll());
    }
    const Expected<PrefixFile, std::string> file = PrefixFile::read(output.toStdString());
    QVERIFY2(file, failureText(file));
    // The provenance records the flags, the record count and the input checksum in one line.
    QCOMPARE(QString::fromStdString(file->provenance),
             "repository=https://example.org/prefixes commit=abc123 date=2025-04-12T11:21:24+08:00 "
             "records=9 input-sha256=" +
                 input.result().toHex());
    // released is the --date given, in Unix seconds, which equals OpenDataReleased.
    QCOMPARE(file->released, OpenDataReleased);
    QCOMPARE(file->records(), std::size_t(9));
    // Consecutive prefixes with one place share a run; a gap or another place starts one.
    QCOMPARE(file->runs.size(), std::size_t(7));
    QCOMPARE(file->runs[0].first, 1664860u);
    QCOMPARE(file->runs[0].count, 3u);

    // The converter's output is loaded in place of the shipped prefix file to check the answers it
    // gives.
    const auto loaded = NumberData::load(realFilesWith(output));
    QVERIFY2(loaded, failureText(loaded));
    const NumberData* data = &loaded->data;
    const QList<std::pair<std::string, QStringList>> answers = {
        {"16648621234", {"内蒙古", "赤峰", "中国联通"}},
        {"16648701234", {"吉林", "长春", "中国联通虚拟运营商"}},
        {"17350011234", {"北京", "北京", "中国电信卫星"}},
        {"17350021234", {"福建", "厦门", "中国电信"}},
        {"19900001234", {"海南", "海口", "中国移动物联网"}},
        {"19949251234", {"河南", "安阳", "应急通信卫星"}},
        {"16648631234", {"", "", "中国联通"}}, // not listed: libphonenumber's carrier only
    };
    for (const auto& [number, answer] : answers)
        QCOMPARE(answerOf(*data, number), answer);
    // An answer from the converted file carries the file's release time.
    QCOMPARE(data->lookup("19949251234").updateTime, OpenDataReleased);
}

// Each row puts one JSON file into a checkout. The expected stderr names the file and, where one
// applies, the prefix.
void TestNumberData::converterRefusesWhatItCannotMap_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");

    QTest::newRow("unknown carrier")
        << QByteArray(R"({"1300000":{"province":"北京","city":"北京","isp":"铁通"}})")
        << "carrier_data_130.json: prefix 1300000: unknown carrier '铁通'";
    QTest::newRow("unknown province")
        << QByteArray(R"({"1300000":{"province":"北平","city":"北京","isp":"联通"}})")
        << "prefix 1300000: unknown province '北平'";
    QTest::newRow("six digits")
        << QByteArray(R"({"130000":{"province":"北京","city":"北京","isp":"联通"}})")
        << "prefix 130000: not seven digits";
    QTest::newRow("not JSON") << QByteArray(R"({"1300000":)")
                              << "carrier_data_130.json: not a JSON object";
}

void TestNumberData::converterRefusesWhatItCannotMap()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);

    TestFiles checkout;
    QVERIFY(QDir().mkpath(checkout.path("src")));
    // The converter reads carrier_data_<segment>.json files from the checkout's src folder.
    checkout.write("src/carrier_data_130.json", json);
    const QString output = checkout.path("out.tsv");
    QProcess process;
    process.start(converter(), {"--repository", "r", "--commit", "c", "--date",
                                "2025-04-12T11:21:24+08:00", checkout.path(QString()), output});
    QVERIFY(process.waitForFinished(30000));
    // Exit code 1, and no output file left behind, so a failed conversion cannot be mistaken for a
    // result.
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(why), qPrintable(errors));
    QVERIFY(!QFile::exists(output));
}

// A QCoreApplication without a GUI, which converter() needs for applicationDirPath.
QTEST_GUILESS_MAIN(TestNumberData)
#include "tst_numberdata.moc"
