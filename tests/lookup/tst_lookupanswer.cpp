#include "lookup/LookupAnswer.h"

#include <QTest>
#include <QTimeZone>

using LookupAnswer::Row;

namespace {

const QString number = QStringLiteral("13800138000");
const QString failed = QStringLiteral("查询失败");

QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 12, 12), QTime(9, 5, 7));
}

} // namespace

class TestLookupAnswer : public QObject {
    Q_OBJECT
private slots:
    void answerGivesRow_data();
    void answerGivesRow();
    void dataTimeInChinaTime_data();
    void dataTimeInChinaTime();
};

void TestLookupAnswer::answerGivesRow_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("cells"); // province, city, card type, update time

    const QStringList numberOnly = {"", "", "", ""};
    const QStringList failedCells = {failed, failed, failed, failed};
    const QString now = QStringLiteral("2026/12/12 9:05:07");

    QTest::newRow("found") << QByteArray(R"({"code":200,"info":{"prov":"广东","city":"深圳",)"
                                         R"("ptype":"中国移动","update_time":1700000000}})")
                           << QStringList{"广东", "深圳", "中国移动", "2023/11/15 6:13:20"};
    QTest::newRow("time as numeric text")
        << QByteArray(R"({"info":{"prov":"北京","city":"北京","ptype":"中国联通","update_time":" 0 "}})")
        << QStringList{"北京", "北京", "中国联通", "1970/1/1 8:00:00"};
    QTest::newRow("city and type missing")
        << QByteArray(R"({"info":{"prov":"广西","update_time":57600}})")
        << QStringList{"广西", "", "", "1970/1/2"};
    QTest::newRow("time missing") << QByteArray(R"({"info":{"prov":"新疆","city":"喀什"}})")
                                  << QStringList{"新疆", "喀什", "", ""};
    QTest::newRow("time null") << QByteArray(R"({"info":{"prov":"新疆","update_time":null}})")
                               << QStringList{"新疆", "", "", now};
    QTest::newRow("time empty") << QByteArray(R"({"info":{"prov":"新疆","update_time":""}})")
                                << QStringList{"新疆", "", "", now};
    QTest::newRow("time not numeric")
        << QByteArray(R"({"info":{"prov":"新疆","update_time":"yesterday"}})")
        << QStringList{"新疆", "", "", now};
    QTest::newRow("time beyond year 9999")
        << QByteArray(R"({"info":{"prov":"新疆","update_time":1e15}})")
        << QStringList{"新疆", "", "", ""};
    QTest::newRow("null city, number type")
        << QByteArray(R"({"info":{"prov":"上海","city":null,"ptype":10086,"update_time":0}})")
        << QStringList{"上海", "", "10086", "1970/1/1 8:00:00"};
    QTest::newRow("prov empty") << QByteArray(R"({"info":{"prov":"","city":"x"}})")
                                << failedCells;
    QTest::newRow("prov null") << QByteArray(R"({"info":{"prov":null}})") << failedCells;
    QTest::newRow("no info") << QByteArray(R"({"code":403,"msg":"denied"})") << numberOnly;
    QTest::newRow("info without prov")
        << QByteArray(R"({"info":{"city":"深圳","update_time":0}})") << numberOnly;
    QTest::newRow("info not an object") << QByteArray(R"({"info":"广东"})") << numberOnly;
    QTest::newRow("not JSON") << QByteArray("<html><body>502 Bad Gateway</body></html>")
                              << numberOnly;
    QTest::newRow("blanks only") << QByteArray("   ") << numberOnly;
    QTest::newRow("JSON array") << QByteArray(R"([{"info":{"prov":"广东"}}])") << numberOnly;
    QTest::newRow("empty body") << QByteArray() << failedCells;
}

void TestLookupAnswer::answerGivesRow()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, cells);

    const Row row = LookupAnswer::rowFor(number, body, fixedNow());
    QCOMPARE(row.number, number);
    QCOMPARE((QStringList{row.province, row.city, row.cardType, row.updateTime}), cells);
}

void TestLookupAnswer::dataTimeInChinaTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("epoch") << 0.0 << "1970/1/1 8:00:00";
    QTest::newRow("sixteen hours: midnight shows the date alone") << 57600.0 << "1970/1/2";
    QTest::newRow("one second before") << 57599.0 << "1970/1/1 23:59:59";
    QTest::newRow("before 1970") << -86400.0 * 365 << "1969/1/1 8:00:00";
    QTest::newRow("half second rounds to even") << 0.5 << "1970/1/1 8:00:00";
    QTest::newRow("one and a half rounds up") << 1.5 << "1970/1/1 8:00:02";
    QTest::newRow("recent") << 1765500000.0 << "2025/12/12 8:40:00";
}

void TestLookupAnswer::dataTimeInChinaTime()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);

    const std::optional<QDateTime> moment = LookupAnswer::TimestampToDate(seconds, 8);
    QVERIFY(moment.has_value());
    QCOMPARE(LookupAnswer::dateText(*moment), text);
}

QTEST_GUILESS_MAIN(TestLookupAnswer)
#include "tst_lookupanswer.moc"
