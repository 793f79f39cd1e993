// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookup/LookupAnswer.h"
#include "text/JsonText.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using LookupAnswer::Row;

namespace {

// The number every row is made for; answerGivesRow checks that it comes back unchanged in
// row.number.
const QString number = QStringLiteral("13800138000");
const QString failed = QStringLiteral("查询失败");

// A fixed current time passed to rowFor, so the cell shown for a null, empty or non-numeric update
// time is the same on every run.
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
    void cellTextDropsWhatACellMayNotHold_data();
    void cellTextDropsWhatACellMayNotHold();
    void codesKeptOnlyInTheirForm_data();
    void codesKeptOnlyInTheirForm();
    void dataTimeInChinaTime_data();
    void dataTimeInChinaTime();
};

// Three outcomes: a found row when info.prov holds text after cleaning; four empty cells when the
// body is not an object whose info holds prov; four failed cells when the body is empty or prov is
// empty, null or cleans to nothing.
void TestLookupAnswer::answerGivesRow_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("cells"); // province, city, card type, update time

    const QStringList numberOnly = {"", "", "", ""};
    const QStringList failedCells = {failed, failed, failed, failed};
    // fixedNow() as a cell shows it; expected where update_time is null, empty or not numeric,
    // while an absent one, or one beyond year 9999, leaves the cell empty.
    const QString now = QStringLiteral("2026/12/12 9:05:07");

    QTest::newRow("found") << QByteArray(R"({"code":200,"info":{"prov":"广东","city":"深圳",)"
                                         R"("ptype":"中国移动","update_time":1700000000}})")
                           << QStringList{"广东", "深圳", "中国移动", "2023/11/15 6:13:20"};
    QTest::newRow("found with codes")
        << QByteArray(R"({"code":200,"info":{"prov":"广东","city":"深圳","ptype":"中国移动",)"
                      R"("update_time":1700000000,"areacode":"0755","zip":"518000"}})")
        << QStringList{"广东", "深圳", "中国移动", "2023/11/15 6:13:20"};
    // Numeric text with blanks around it still reads as a number: " 0 " is zero seconds, shown
    // eight hours on.
    QTest::newRow("time as numeric text")
        << QByteArray(
               R"({"info":{"prov":"北京","city":"北京","ptype":"中国联通","update_time":" 0 "}})")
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
    // A null city gives an empty cell, while a numeric ptype is kept as its digits.
    QTest::newRow("null city, number type")
        << QByteArray(R"({"info":{"prov":"上海","city":null,"ptype":10086,"update_time":0}})")
        << QStringList{"上海", "", "10086", "1970/1/1 8:00:00"};
    QTest::newRow("prov empty") << QByteArray(R"({"info":{"prov":"","city":"x"}})") << failedCells;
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
    // A remote service's line ends would split a text export's row in two.
    QTest::newRow("line ends in city and type")
        << QByteArray(
               R"({"info":{"prov":"广东\r\n","city":"深\r\n圳","ptype":"中国\u0085移动\t"}})")
        << QStringList{"广东", "深圳", "中国移动", ""};
    // Lone surrogates and the noncharacters U+FFFE and U+FFFF are dropped; ptype is absent, so its
    // cell stays empty.
    QTest::newRow("noncharacters and lone surrogates")
        << QByteArray(R"({"info":{"prov":"\ud800广\uffff东","city":"深\udc00圳\ufffe"}})")
        << QStringList{"广东", "深圳", "", ""};
    // A well-formed surrogate pair stays, as one character outside the Basic Multilingual Plane.
    QTest::newRow("pair kept") << QByteArray(R"({"info":{"prov":"广东","city":"\ud840\udc0b"}})")
                               << QStringList{"广东", QString::fromUcs4(U"\U0002000B"), "", ""};
    // A prov that cleans to nothing fails like an empty prov, even with a city present.
    QTest::newRow("prov of control characters only")
        << QByteArray(R"({"info":{"prov":"\r\n\u0000\u007f","city":"深圳"}})") << failedCells;
    QTest::newRow("prov of a lone surrogate only")
        << QByteArray(R"({"info":{"prov":"\udfff","city":"深圳"}})") << failedCells;
}

void TestLookupAnswer::answerGivesRow()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, cells);

    const Row row = LookupAnswer::rowFor(number, body, fixedNow());
    QCOMPARE(row.number, number);
    // Compared as one list in the order province, city, card type, update time, so a mismatch
    // shows every cell.
    QCOMPARE((QStringList{row.province, row.city, row.cardType, row.updateTime}), cells);
}

void TestLookupAnswer::cellTextDropsWhatACellMayNotHold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");

    // Builds text from raw UTF-16 units, since lone surrogates and control characters cannot be
    // written in an ordinary literal.
    const auto units = [](std::initializer_list<char16_t> list) {
        QString text;
        for (char16_t c : list)
            text.append(QChar(c));
        return text;
    };
    QTest::newRow("plain") << "广东 深圳 A-1"
                           << "广东 深圳 A-1";
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("CR LF and tab") << "深圳\r\n南山\t"
                                   << "深圳南山";
    // C0 controls go, from NUL up to 0x1F; space and tilde at the edges of that range stay.
    QTest::newRow("NUL and 0x1F") << units({u'a', 0x0000, u'b', 0x001F, u'c'}) << "abc";
    QTest::newRow("space and tilde stay") << " ~"
                                          << " ~";
    // DEL and the whole C1 range 0x80 to 0x9F go; 0x7E and 0xA0 just outside it stay.
    QTest::newRow("DEL and C1") << units({u'a', 0x007F, 0x0080, 0x0085, 0x009F, u'b'}) << "ab";
    QTest::newRow("next to C1 stays") << units({0x007E, 0x00A0}) << units({0x007E, 0x00A0});
    QTest::newRow("noncharacters") << units({0xFFFE, u'x', 0xFFFF}) << "x";
    // U+FFFD is an ordinary character and stays, unlike the two noncharacters.
    QTest::newRow("replacement character stays") << units({0xFFFD}) << units({0xFFFD});
    QTest::newRow("pair stays") << units({0xD840, 0xDC0B}) << units({0xD840, 0xDC0B});
    QTest::newRow("lone high") << units({u'a', 0xD840, u'b'}) << "ab";
    QTest::newRow("lone high at the end") << units({u'a', 0xDBFF}) << "a";
    QTest::newRow("lone low") << units({0xDC00, u'a'}) << "a";
    // A low unit followed by a high one forms no pair, so both go and nothing is left.
    QTest::newRow("low before high") << units({0xDC0B, 0xD840}) << QString();
    // The first high unit has no low unit after it and goes; the pair after it stays.
    QTest::newRow("high, then a pair")
        << units({0xD800, 0xD840, 0xDC0B}) << units({0xD840, 0xDC0B});
}

void TestLookupAnswer::cellTextDropsWhatACellMayNotHold()
{
    QFETCH(QString, text);
    QFETCH(QString, clean);
    QCOMPARE(JsonText::cellText(text), clean);
}

// A code is kept only as a JSON string inside info beside a non-empty prov: an area code of three
// or four ASCII digits starting with 0, a zip of exactly six ASCII digits; otherwise the cell is
// empty.
void TestLookupAnswer::codesKeptOnlyInTheirForm_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("areaCode");
    QTest::addColumn<QString>("zipCode");

    const QString none;
    // An answer for Guangdong with these members beside "prov".
    const auto answer = [](const char* members) {
        // Joins the given members after prov inside info, so each case differs only in them.
        return QByteArray(R"({"code":200,"info":{"prov":"广东",)") + members + "}}";
    };
    QTest::newRow("both") << answer(R"("areacode":"0755","zip":"518000")") << "0755"
                          << "518000";
    QTest::newRow("area code of three") << answer(R"("areacode":"010","zip":"100000")") << "010"
                                        << "100000";
    QTest::newRow("zip with a leading zero")
        << answer(R"("areacode":"0311","zip":"050000")") << "0311"
        << "050000";
    QTest::newRow("absent") << answer(R"("update_time":0)") << none << none;
    QTest::newRow("null") << answer(R"("areacode":null,"zip":null)") << none << none;
    QTest::newRow("empty") << answer(R"("areacode":"","zip":"")") << none << none;
    QTest::newRow("numbers") << answer(R"("areacode":755,"zip":518000)") << none << none;
    QTest::newRow("array and object")
        << answer(R"("areacode":["0755"],"zip":{"zip":"518000"})") << none << none;
    QTest::newRow("true") << answer(R"("areacode":true,"zip":true)") << none << none;
    QTest::newRow("area code without its 0, zip of five")
        << answer(R"("areacode":"755","zip":"51800")") << none << none;
    QTest::newRow("area code of two, zip of seven")
        << answer(R"("areacode":"07","zip":"5180000")") << none << none;
    // Each code is judged on its own: a rejected area code does not take the zip with it.
    QTest::newRow("area code of five, zip kept")
        << answer(R"("areacode":"07555","zip":"518000")") << none << "518000";
    QTest::newRow("area code kept, zip with a letter")
        << answer(R"("areacode":"0755","zip":"51800o")") << "0755" << none;
    QTest::newRow("area code starting with 1") << answer(R"("areacode":"1755")") << none << none;
    // No trimming: blanks or line ends around a code reject it rather than being cut away.
    QTest::newRow("blanks around")
        << answer(R"("areacode":" 0755","zip":"518000 ")") << none << none;
    QTest::newRow("line break after")
        << answer(R"("areacode":"0755\n","zip":"518000\r\n")") << none << none;
    QTest::newRow("NUL inside") << answer(R"("areacode":"07\u00005","zip":"518\u000000")") << none
                                << none;
    QTest::newRow("full-width digits")
        << answer(R"("areacode":"０７５５","zip":"５１８０００")") << none << none;
    QTest::newRow("Arabic-Indic digits")
        << answer(R"("areacode":"٠٧٥٥","zip":"٥١٨٠٠٠")") << none << none;
    QTest::newRow("sign and point")
        << answer(R"("areacode":"-075","zip":"5180.0")") << none << none;
    // Text starting with = is not all digits and is refused like any other text.
    QTest::newRow("spreadsheet formulas")
        << answer(R"("areacode":"=1+2","zip":"=A1&\"\"")") << none << none;
    // Codes outside info are ignored even beside a valid prov.
    QTest::newRow("outside info")
        << QByteArray(R"({"areacode":"0755","zip":"518000","info":{"prov":"广东"}})") << none
        << none;
    QTest::newRow("info without prov")
        << QByteArray(R"({"info":{"areacode":"0755","zip":"518000"}})") << none << none;
    // A row that fails on its prov keeps neither code.
    QTest::newRow("failed: prov empty")
        << QByteArray(R"({"info":{"prov":"","areacode":"0755","zip":"518000"}})") << none << none;
    QTest::newRow("failed: empty body") << QByteArray() << none << none;
}

// A remote service may send anything: only a code of its form reaches the row, and so a cell.
void TestLookupAnswer::codesKeptOnlyInTheirForm()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, areaCode);
    QFETCH(QString, zipCode);

    // Every body but the empty one parses, so a row fails on its value, not on its JSON.
    QVERIFY(body.isEmpty() || QJsonDocument::fromJson(body).isObject());
    const Row row = LookupAnswer::rowFor(number, body, fixedNow());
    QCOMPARE(row.areaCode, areaCode);
    QCOMPARE(row.zipCode, zipCode);
}

void TestLookupAnswer::dataTimeInChinaTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    // Seconds are shown with an eight-hour offset: zero is 8:00:00 on the epoch day, and minus 365
    // days lands one year earlier at the same hour.
    QTest::newRow("epoch") << 0.0 << "1970/1/1 8:00:00";
    // 57600 seconds is sixteen hours; eight more reach midnight of the next day, and a midnight
    // time shows the date without the time.
    QTest::newRow("sixteen hours: midnight shows the date alone") << 57600.0 << "1970/1/2";
    QTest::newRow("one second before") << 57599.0 << "1970/1/1 23:59:59";
    QTest::newRow("before 1970") << -86400.0 * 365 << "1969/1/1 8:00:00";
    // Halves round to even: 0.5 gives :00, while 1.5 gives :02.
    QTest::newRow("half second rounds to even") << 0.5 << "1970/1/1 8:00:00";
    QTest::newRow("one and a half rounds up") << 1.5 << "1970/1/1 8:00:02";
    QTest::newRow("recent") << 1765500000.0 << "2025/12/12 8:40:00";
}

void TestLookupAnswer::dataTimeInChinaTime()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);

    // 8 is the hour offset applied; each value here must give a moment before its text is
    // compared.
    const std::optional<QDateTime> moment = LookupAnswer::TimestampToDate(seconds, 8);
    QVERIFY(moment.has_value());
    QCOMPARE(LookupAnswer::dateText(*moment), text);
}

QTEST_GUILESS_MAIN(TestLookupAnswer)
#include "tst_lookupanswer.moc"
