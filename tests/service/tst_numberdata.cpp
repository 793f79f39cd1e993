#include "service/NumberData.h"
#include "service/NumberDataFiles.h"
#include "service/ProvinceNames.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>
#include <unordered_map>

namespace {

QStringList answerOf(const NumberData& data, const std::string& number)
{
    const NumberData::Answer answer = data.lookup(number);
    return {QString::fromUtf8(answer.province.data(), qsizetype(answer.province.size())),
            QString::fromUtf8(answer.city.data(), qsizetype(answer.city.size())),
            QString::fromUtf8(answer.carrier.data(), qsizetype(answer.carrier.size()))};
}

// The data's own rule: the longest prefix of the number that it lists.
const std::string* longestPrefix(const std::unordered_map<std::string, std::string>& map,
                                 const std::string& number)
{
    for (std::size_t length = number.size(); length > 0; --length)
        if (auto it = map.find(number.substr(0, length)); it != map.end())
            return &it->second;
    return nullptr;
}

} // namespace

class TestNumberData : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void realNumbers_data();
    void realNumbers();
    void agreesWithLongestPrefixOfTheData();
    void nestedPrefixes_data();
    void nestedPrefixes();
    void unreadableFilesAreReported();

private:
    std::optional<NumberData> m_data;
    NumberData::PrefixMap m_geocodes;
    NumberData::PrefixMap m_carriers;
};

void TestNumberData::initTestCase()
{
    const QString folder = NumberDataFiles::defaultDirectory();
    std::string error;
    m_data = NumberData::load(NumberDataFiles::geocodes(folder).toStdString(),
                              NumberDataFiles::carrier(folder).toStdString(), error);
    QVERIFY2(m_data.has_value(), error.c_str());
    m_geocodes = *NumberData::readBson(NumberDataFiles::geocodes(folder).toStdString(), error);
    m_carriers = *NumberData::readBson(NumberDataFiles::carrier(folder).toStdString(), error);
}

void TestNumberData::realNumbers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("answer");

    QTest::newRow("Beijing mobile") << "13800138000" << QStringList{"北京", "北京", "中国移动"};
    QTest::newRow("Jiangsu mobile") << "13912345678" << QStringList{"江苏", "常州", "中国移动"};
    QTest::newRow("Guizhou telecom") << "13312345678" << QStringList{"贵州", "遵义", "中国电信"};
    QTest::newRow("Jiangsu telecom") << "18912345678" << QStringList{"江苏", "常州", "中国电信"};
    QTest::newRow("municipality, unicom") << "18612345678"
                                          << QStringList{"北京", "北京", "中国联通"};
    QTest::newRow("Chongqing") << "13012345678" << QStringList{"重庆", "重庆", "中国联通"};
    QTest::newRow("Guangxi") << "13000690000" << QStringList{"广西", "南宁", "中国联通"};
    QTest::newRow("Inner Mongolia") << "13000950000" << QStringList{"内蒙古", "包头", "中国联通"};
    QTest::newRow("Xinjiang") << "13000960000" << QStringList{"新疆", "乌鲁木齐", "中国联通"};
    QTest::newRow("known by carrier only") << "19212345678" << QStringList{"", "", ""};
    QTest::newRow("unknown prefix") << "00000000000" << QStringList{"", "", ""};
    QTest::newRow("not 11 digits") << "1380013800" << QStringList{"", "", ""};
    QTest::newRow("letter") << "1380013800a" << QStringList{"", "", ""};
}

void TestNumberData::realNumbers()
{
    QFETCH(QString, number);
    QFETCH(QStringList, answer);
    QCOMPARE(answerOf(*m_data, number.toStdString()), answer);
}

void TestNumberData::agreesWithLongestPrefixOfTheData()
{
    const std::unordered_map<std::string, std::string> geocodes(m_geocodes.begin(),
                                                                m_geocodes.end());
    const std::unordered_map<std::string, std::string> carriers(m_carriers.begin(),
                                                                m_carriers.end());
    // Random mobile numbers, and both ends of every prefix the data lists.
    std::vector<std::string> numbers;
    QRandomGenerator random(86);
    for (int i = 0; i < 50000; ++i)
        numbers.push_back(QByteArray::number(13000000000LL + random.bounded(7000000000LL))
                              .toStdString());
    for (const auto& entry : m_geocodes) {
        numbers.push_back((entry.first + std::string(11, '0')).substr(0, 11));
        numbers.push_back((entry.first + std::string(11, '9')).substr(0, 11));
    }

    int known = 0;
    for (const std::string& number : numbers) {
        const std::string* description = longestPrefix(geocodes, number);
        const std::string* carrier = longestPrefix(carriers, number);
        const ProvinceNames::Place place =
            description ? ProvinceNames::split(*description) : ProvinceNames::Place{};
        const QStringList expected =
            place.province.empty()
                ? QStringList{"", "", ""}
                : QStringList{QString::fromStdString(place.province),
                              QString::fromStdString(place.city),
                              carrier ? QString::fromStdString(*carrier) : QString()};
        const QStringList got = answerOf(*m_data, number);
        if (got != expected)
            QFAIL(qPrintable(QString::fromStdString(number) + ": " + got.join('|') + " instead of " +
                             expected.join('|')));
        known += place.province.empty() ? 0 : 1;
    }
    QVERIFY(known > 100000);
}

void TestNumberData::nestedPrefixes_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("answer");

    QTest::newRow("inside the outer prefix") << "13801000000" << QStringList{"北京", "北京", "中国移动"};
    QTest::newRow("first of the inner prefix") << "13800000000"
                                               << QStringList{"上海", "上海", "中国移动"};
    QTest::newRow("last of the inner prefix") << "13800999999"
                                              << QStringList{"上海", "上海", "中国移动"};
    QTest::newRow("innermost, other carrier") << "13800500000"
                                              << QStringList{"广东", "深圳", "中国联通"};
    QTest::newRow("last of the outer prefix") << "13899999999"
                                              << QStringList{"北京", "北京", "中国移动"};
    QTest::newRow("just before") << "13799999999" << QStringList{"", "", ""};
    QTest::newRow("just after") << "13900000000" << QStringList{"", "", ""};
    QTest::newRow("highest number") << "99999999999" << QStringList{"", "", ""};
}

void TestNumberData::nestedPrefixes()
{
    QFETCH(QString, number);
    QFETCH(QStringList, answer);

    const NumberData data({{"138", "北京市"}, {"13800", "上海市"}, {"138005", "广东省深圳市"}},
                          {{"13", "中国移动"}, {"138005", "中国联通"}});
    QCOMPARE(answerOf(data, number.toStdString()), answer);
}

void TestNumberData::unreadableFilesAreReported()
{
    std::string error;
    QVERIFY(!NumberData::load("/nonexistent/geo.bson", "/nonexistent/carrier.bson", error));
    QVERIFY(error.find("/nonexistent/geo.bson") != std::string::npos);

    QTemporaryFile notBson;
    QVERIFY(notBson.open());
    notBson.write("this is not BSON at all");
    notBson.close();
    error.clear();
    QVERIFY(!NumberData::readBson(notBson.fileName().toStdString(), error));
    QVERIFY(!error.empty());

    // {"138": "北京市" followed by the byte 0xFF}: well-formed BSON, but not UTF-8 text.
    QTemporaryFile badText;
    QVERIFY(badText.open());
    badText.write(QByteArray("\x19\x00\x00\x00\x02" "138\x00\x0B\x00\x00\x00"
                             "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xFF\x00\x00", 25));
    badText.close();
    error.clear();
    QVERIFY(!NumberData::readBson(badText.fileName().toStdString(), error));
}

QTEST_GUILESS_MAIN(TestNumberData)
#include "tst_numberdata.moc"
