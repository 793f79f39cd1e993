// SPDX-License-Identifier: GPL-3.0-or-later
#include "tables/ResultSummary.h"
#include "tables/ResultTable.h"

#include <QTest>

using ResultSummary::Bar;
using Bars = QList<Bar>;
using Rows = QVector<ResultRow>;
Q_DECLARE_METATYPE(ResultRow)

namespace {

// Puts the province in both the province and city fields, with a fixed number and time, so each
// row counts once under its province and once under its carrier.
ResultRow row(const QString& province, const QString& carrier)
{
    return {"13800138000", province, province, carrier, "2025/4/12 11:21:24"};
}

// Every text field holds the failed mark, so a row like this counts under "查询失败" in both the
// province and the carrier bars.
const ResultRow failed = {"13800138000", "查询失败", "查询失败", "查询失败", "查询失败"};

} // namespace

class TestResultSummary : public QObject {
    Q_OBJECT
private slots:
    void countsByProvinceAndCarrier_data();
    void countsByProvinceAndCarrier();
    void removedAndClearedRowsNoLongerCount();
};

void TestResultSummary::countsByProvinceAndCarrier_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<Bars>("provinces");
    QTest::addColumn<Bars>("carriers");

    // With no rows there are no bars, and the total is zero.
    QTest::newRow("empty table") << Rows{} << Bars{} << Bars{};
    // Four failed rows outnumber 广东's two, yet the failed bar still comes last: 广东 2, 北京 1, then
    // 查询失败 4.
    QTest::newRow("failed rows get their own bar, after the others")
        << Rows{failed,
                row("广东", "中国移动"),
                failed,
                row("北京", "中国联通"),
                row("广东", "中国移动"),
                failed,
                failed}
        << Bars{{"广东", 2}, {"北京", 1}, {"查询失败", 4}}
        << Bars{{"中国移动", 2}, {"中国联通", 1}, {"查询失败", 4}};
    // 北京 and 浙江 tie at two and 中国广电 and 中国电信 tie at one, so within each tie the order comes from
    // the labels, not from the order the rows arrive in.
    QTest::newRow("most first, ties in label order")
        << Rows{row("浙江", "中国电信"), row("北京", "中国移动"), row("浙江", "中国移动"),
                row("北京", "中国广电"), row("新疆", "中国移动")}
        << Bars{{"北京", 2}, {"浙江", 2}, {"新疆", 1}}
        << Bars{{"中国移动", 3}, {"中国广电", 1}, {"中国电信", 1}};
    // Empty province and carrier texts are counted under "未知" rather than under an empty label.
    QTest::newRow("an answer without a province or carrier counts as unknown")
        << Rows{{"13800138000", "", "", "", ""}, row("上海", "中国联通")}
        << Bars{{"上海", 1}, {"未知", 1}} << Bars{{"中国联通", 1}, {"未知", 1}};

    // A remote service that names thousands of places: thirty bars, then "其他" for the rest.
    Rows many{failed};
    Bars largest;
    // The zero-padded names keep their generated order among equal counts. 30 places × 3 rows plus
    // 2470 places × 1 row gives 2560 rows, plus the one failed row.
    for (int place = 0; place < 2500; ++place) {
        const QString name = QStringLiteral("地%1").arg(place, 4, 10, QLatin1Char('0'));
        const int count = place < 30 ? 3 : 1; // the thirty first places hold three rows each
        for (int i = 0; i < count; ++i)
            many.append(row(name, "中国移动"));
        if (place < 30)
            largest.append({name, 3});
    }
    // The 2470 places past the first thirty hold one row each, so together they form one "其他" bar
    // of 2470. It sits before the failed bar, while every row except the failed one counts under
    // 中国移动.
    QTest::newRow("thirty bars and the rest as one")
        << many << largest + Bars{{"其他", 2470}, {"查询失败", 1}}
        << Bars{{"中国移动", 2560}, {"查询失败", 1}};
    Bars exactly;
    Rows thirty;
    for (int place = 0; place < 30; ++place) {
        const QString name = QStringLiteral("地%1").arg(place, 2, 10, QLatin1Char('0'));
        thirty.append(row(name, "中国移动"));
        exactly.append({name, 1});
    }
    // Exactly thirty places fill the thirty bars, so no "其他" bar is added.
    QTest::newRow("thirty places: no other bar") << thirty << exactly << Bars{{"中国移动", 30}};
    // The mainland's thirty-one provinces: the smallest keeps its name, not "其他".
    thirty.append(row("西藏", "中国移动"));
    // Counting 地00 a second time raises its bar to two, which keeps it first, while 西藏 becomes the
    // thirty-first bar with one.
    thirty.append(row("地00", "中国移动"));
    Bars all = exactly;
    all[0].count = 2;
    all.append({"西藏", 1});
    QTest::newRow("thirty-one places: all by name") << thirty << all << Bars{{"中国移动", 32}};
}

void TestResultSummary::countsByProvinceAndCarrier()
{
    QFETCH(Rows, rows);
    QFETCH(Bars, provinces);
    QFETCH(Bars, carriers);

    ResultTable table;
    table.appendRows(rows);
    const ResultSummary::Summary summary = ResultSummary::of(table);

    // The total counts every row, failed ones included.
    QCOMPARE(summary.total, rows.size());
    QCOMPARE(summary.provinces, provinces);
    QCOMPARE(summary.carriers, carriers);
}

void TestResultSummary::removedAndClearedRowsNoLongerCount()
{
    ResultTable table;
    table.appendRows({row("广东", "中国移动"), row("河北", "中国电信"), failed});
    // Removes the 河北 row, so neither its province nor its carrier may show up in the summary.
    table.removeRowAt(1);

    ResultSummary::Summary summary = ResultSummary::of(table);
    QCOMPARE(summary.total, 2);
    QCOMPARE(summary.provinces, (Bars{{"广东", 1}, {"查询失败", 1}}));
    QCOMPARE(summary.carriers, (Bars{{"中国移动", 1}, {"查询失败", 1}}));

    table.clear();
    // After a clear the summary equals a default-built one, with no total and no bars.
    QCOMPARE(ResultSummary::of(table), ResultSummary::Summary{});
}

QTEST_GUILESS_MAIN(TestResultSummary)
#include "tst_resultsummary.moc"
