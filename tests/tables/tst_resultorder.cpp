// SPDX-License-Identifier: GPL-3.0-or-later
#include "tables/ResultTableModel.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <numeric>

namespace {

const QString later = QStringLiteral("2025/4/12 11:21:24");

// Eleven rows, IDs 1 to 11: ties in every text column, a phone that is no plain number, a
// 10-digit one, a failed row and a carrier in Latin letters.
const QVector<ResultRow> rows = {
    {"13900000000", "北京", "北京", "中国移动", later},
    {"13800138000", "广东", "深圳", "中国联通", "2025/10/1 0:00:00"},
    {"1380013800", "安徽", "合肥", "中国电信", "2025/4/2 9:00:00"},
    {"15000000000", "广东", "广州", "中国移动", later},
    {"18600000000", "查询失败", "查询失败", "中国联通", "查询失败"},
    {"+86 139", "重庆", "重庆", "中国移动虚拟运营商", later},
    {"13700000000", "广东", "深圳", "中国电信", later},
    {"17000000000", "内蒙古", "呼和浩特", "中国联通虚拟运营商", later},
    {"13800000000", "北京", "北京", "中国广电", later},
    {"19200000000", "广西", "南宁", "ChinaNet", later},
    {"13600000000", "安徽", "芜湖", "中国移动", later},
};

QList<int> shownIds(const ResultTableModel& model)
{
    QList<int> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.cell(row, ResultTableModel::Id).toInt());
    return ids;
}

QList<int> idsOf(const ResultTable& table)
{
    QList<int> ids;
    for (int row = 0; row < table.rowCount(); ++row)
        ids.append(int(table.rowId(row)));
    return ids;
}

// Waits until the view shows what was asked for last.
bool settled(const ResultTableModel& model)
{
    return QTest::qWaitFor([&] { return !model.isOrdering(); });
}

} // namespace

class TestResultOrder : public QObject {
    Q_OBJECT
private slots:
    void sortIsStableAndReverses_data();
    void sortIsStableAndReverses();
    void filterNarrowsToPlacesAndCarrier_data();
    void filterNarrowsToPlacesAndCarrier();
    void largeSortAgreesWithAStableSortOfTheTexts_data();
    void largeSortAgreesWithAStableSortOfTheTexts();
    void newerRequestSupersedesAnOlderOne();
    void rowsAppendedUnderASortOrFilter_data();
    void rowsAppendedUnderASortOrFilter();
    void rowsAppendedWhileTheWorkerRunsFollowItsRows();
    void removeWhileTheWorkerRunsIsNotLost();
    void viewRowsMapToTheTable();
    void replacedRowKeepsItsPlace();
    void clearLetsGoOfSortAndFilter();
    void stagedRowsJoinTheViewOnceWhenPublished();
    void rowsReplacedWhileTheWorkerRunsAreOrderedAnew();
};

void TestResultOrder::sortIsStableAndReverses_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QList<int>>("ids");

    using M = ResultTableModel;
    using L = QList<int>;
    // 10 and 11 after 9, not after 1.
    QTest::newRow("ID") << int(M::Id) << false << L{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("ID reversed") << int(M::Id) << true << L{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    // As the text reads: "+" first, "1380013800" after "13800000000" but before "13800138000".
    QTest::newRow("phone") << int(M::Phone) << false << L{6, 11, 7, 9, 3, 2, 1, 4, 8, 5, 10};
    QTest::newRow("phone reversed")
        << int(M::Phone) << true << L{10, 5, 8, 4, 1, 2, 3, 9, 7, 11, 6};
    // By pinyin: an, bei, cha, chong, guangdong, guangxi, nei; equal names keep their order.
    QTest::newRow("province") << int(M::Province) << false << L{3, 11, 1, 9, 5, 6, 2, 4, 7, 10, 8};
    QTest::newRow("province reversed")
        << int(M::Province) << true << L{8, 10, 2, 4, 7, 6, 5, 1, 9, 3, 11};
    QTest::newRow("city") << int(M::City) << false << L{1, 9, 5, 6, 4, 3, 8, 10, 2, 7, 11};
    // Chinese order puts Chinese names before Latin ones; a name before the longer one it begins.
    QTest::newRow("carrier") << int(M::CardType) << false << L{3, 7, 9, 2, 5, 8, 1, 4, 11, 6, 10};
    // Numbers inside a time by value: 4/2, then 4/12, then 10/1.
    QTest::newRow("time") << int(M::UpdateTime) << false << L{3, 1, 4, 6, 7, 8, 9, 10, 11, 2, 5};
}

void TestResultOrder::sortIsStableAndReverses()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QList<int>, ids);

    ResultTableModel model;
    model.appendRows(rows);
    QSignalSpy swapped(&model, &ResultTableModel::rowsSwapped);
    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Computed off the GUI thread: the view is as it was until the worker is done.
    QCOMPARE(shownIds(model), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    QVERIFY(settled(model));
    QCOMPARE(swapped.size(), 1);
    QCOMPARE(shownIds(model), ids);
    QCOMPARE(model.sortColumn(), column);
    QCOMPARE(model.sortOrder(), descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // The table keeps the rows in the order they came; the snapshot has the view's.
    QCOMPARE(idsOf(model.table()), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    QCOMPARE(idsOf(model.snapshot()), ids);

    // Back to the order the rows came in.
    model.sort(-1);
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    QCOMPARE(model.sortColumn(), -1);
}

void TestResultOrder::filterNarrowsToPlacesAndCarrier_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<QList<int>>("ids");

    using L = QList<int>;
    QTest::newRow("province") << "广东" << -1 << L{2, 4, 7};
    QTest::newRow("city") << "深圳" << -1 << L{2, 7};
    QTest::newRow("carrier") << "联通" << -1 << L{2, 5, 8};
    QTest::newRow("part of a name") << "蒙" << -1 << L{8};
    QTest::newRow("failed rows") << "查询失败" << -1 << L{5};
    QTest::newRow("each word somewhere") << " 移动　广东 " << -1 << L{4};
    QTest::newRow("letters in either case") << "chinanet" << -1 << L{10};
    QTest::newRow("no match") << "上海" << -1 << L{};
    // The number and the time are not filtered on.
    QTest::newRow("a time") << "2025" << -1 << L{};
    QTest::newRow("a number") << "1380" << -1 << L{};
    QTest::newRow("blanks only") << "   " << -1 << L{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("sorted by phone") << "广东" << int(ResultTableModel::Phone) << L{7, 2, 4};
}

void TestResultOrder::filterNarrowsToPlacesAndCarrier()
{
    QFETCH(QString, filter);
    QFETCH(int, sortColumn);
    QFETCH(QList<int>, ids);

    ResultTableModel model;
    model.appendRows(rows);
    model.sort(sortColumn);
    model.setFilter(filter);
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), ids);
    QCOMPARE(model.rowCount(), ids.size());
    QCOMPARE(model.isFiltered(), !filter.trimmed().isEmpty());
    QCOMPARE(model.table().rowCount(), rows.size());
    QCOMPARE(idsOf(model.snapshot()), ids);

    // Cleared: every row again, in the sort asked for.
    model.setFilter({});
    QVERIFY(settled(model));
    QCOMPARE(model.rowCount(), rows.size());
    QVERIFY(!model.isFiltered());
}

void TestResultOrder::largeSortAgreesWithAStableSortOfTheTexts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<bool>("plainNumbers");

    QTest::newRow("phones") << int(ResultTableModel::Phone) << false << true;
    QTest::newRow("phones reversed") << int(ResultTableModel::Phone) << true << true;
    QTest::newRow("phones, some written out") << int(ResultTableModel::Phone) << false << false;
    QTest::newRow("IDs reversed after removals") << int(ResultTableModel::Id) << true << true;
}

// Enough rows and distinct numbers for every pass of the worker's sort, checked against the
// texts compared one by one.
void TestResultOrder::largeSortAgreesWithAStableSortOfTheTexts()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(bool, plainNumbers);

    QRandomGenerator random(31);
    QVector<ResultRow> many;
    for (int i = 0; i < 100000; ++i) {
        // Numbers of 1 to 18 digits, many repeated, so ties and prefixes both occur.
        QString number = QString::number(random.bounded(Q_INT64_C(1000000000000000000)))
                             .left(1 + random.bounded(18));
        if (!plainNumbers && i % 1000 == 0)
            number = QStringLiteral("+86 ") + number;
        many.append({number, "广东", "深圳", "中国移动", later});
    }
    ResultTableModel model;
    model.appendRows(many);
    for (int row = 0; row < 300; ++row)
        model.removeRowAt(random.bounded(model.rowCount()));
    model.appendRows(many.mid(0, 500)); // IDs that repeat those of earlier rows

    QList<int> expected;
    for (int row = 0; row < model.table().rowCount(); ++row)
        expected.append(row);
    const ResultTable& table = model.table();
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        if (column == ResultTableModel::Id)
            return descending ? table.rowId(a) > table.rowId(b) : table.rowId(a) < table.rowId(b);
        const QString first = table.cell(a, column);
        const QString second = table.cell(b, column);
        return descending ? second < first : first < second;
    });

    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QVERIFY(settled(model));
    QList<int> shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown.append(model.tableRow(row));
    QCOMPARE(shown.size(), expected.size());
    QVERIFY(shown == expected);
}

// Typed fast: each key asks again, and only the last request is shown, once.
void TestResultOrder::newerRequestSupersedesAnOlderOne()
{
    ResultTableModel model;
    model.appendRows(rows);
    QSignalSpy swapped(&model, &ResultTableModel::rowsSwapped);
    model.setFilter("广");
    model.sort(ResultTableModel::Id, Qt::DescendingOrder);
    model.setFilter("广东");
    QVERIFY(settled(model));
    QCOMPARE(swapped.size(), 1);
    QCOMPARE(shownIds(model), (QList<int>{7, 4, 2}));
    QCOMPARE(model.filterText(), QStringLiteral("广东"));

    // Asked for again what is shown: nothing to do.
    model.setFilter("广西");
    model.setFilter("广东");
    QVERIFY(settled(model));
    QCOMPARE(swapped.size(), 1);
    QCOMPARE(shownIds(model), (QList<int>{7, 4, 2}));
}

void TestResultOrder::rowsAppendedUnderASortOrFilter_data()
{
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QVector<ResultRow>>("appended");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<bool>("keepsSort");

    using L = QList<int>;
    using Rows = QVector<ResultRow>;
    const ResultRow anhui = {"13000000000", "安徽", "合肥", "中国移动", later};
    const ResultRow guangdong = {"13100000000", "广东", "东莞", "中国电信", later};
    const ResultRow neimenggu = {"13200000000", "内蒙古", "包头", "中国电信", later};
    // New rows come last by ID: the sort holds.
    QTest::newRow("sorted by ID") << 0 << "" << Rows{anhui, guangdong}
                                  << L{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13} << true;
    // 安徽 does not come after 内蒙古: shown at the end, and the sort is let go.
    QTest::newRow("sorted by province")
        << 2 << "" << Rows{anhui} << L{3, 11, 1, 9, 5, 6, 2, 4, 7, 10, 8, 12} << false;
    QTest::newRow("sorted by province, in order")
        << 2 << "" << Rows{neimenggu} << L{3, 11, 1, 9, 5, 6, 2, 4, 7, 10, 8, 12} << true;
    QTest::newRow("filtered") << -1 << "广东" << Rows{anhui, guangdong, anhui} << L{2, 4, 7, 13}
                              << true;
    QTest::newRow("filtered, none taken") << -1 << "广东" << Rows{anhui} << L{2, 4, 7} << true;
    QTest::newRow("filtered and sorted")
        << 2 << "广东" << Rows{anhui, guangdong} << L{2, 4, 7, 13} << true;
}

void TestResultOrder::rowsAppendedUnderASortOrFilter()
{
    QFETCH(int, sortColumn);
    QFETCH(QString, filter);
    QFETCH(QVector<ResultRow>, appended);
    QFETCH(QList<int>, ids);
    QFETCH(bool, keepsSort);

    ResultTableModel model;
    model.appendRows(rows);
    model.sort(sortColumn);
    model.setFilter(filter);
    QVERIFY(settled(model));
    const int shownBefore = model.rowCount();
    QSignalSpy inserted(&model, &ResultTableModel::rowsInserted);
    QSignalSpy dropped(&model, &ResultTableModel::sortDropped);
    QSignalSpy written(&model, &ResultTableModel::tableRowsWritten);
    model.appendRows(appended);

    QCOMPARE(shownIds(model), ids);
    QCOMPARE(model.table().rowCount(), rows.size() + appended.size());
    // The view hears of the rows it shows; its widths, of every row.
    QCOMPARE(inserted.size(), ids.size() > shownBefore ? 1 : 0);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.at(0).at(0).toInt(), int(rows.size()));
    QCOMPARE(written.at(0).at(1).toInt(), int(rows.size() + appended.size() - 1));
    QCOMPARE(model.sortColumn(), keepsSort ? sortColumn : -1);
    QCOMPARE(dropped.size(), keepsSort ? 0 : 1);
}

// A batch appends rows while the worker sorts a copy: they follow the sorted rows.
void TestResultOrder::rowsAppendedWhileTheWorkerRunsFollowItsRows()
{
    ResultTableModel model;
    model.appendRows(rows);
    QSignalSpy dropped(&model, &ResultTableModel::sortDropped);
    model.sort(ResultTableModel::Province);
    model.appendRows({{"13000000000", "安徽", "合肥", "中国移动", later}});
    QCOMPARE(shownIds(model), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{3, 11, 1, 9, 5, 6, 2, 4, 7, 10, 8, 12}));
    QCOMPARE(model.sortColumn(), -1);
    QCOMPARE(dropped.size(), 1);
}

// A row removed while the worker runs moves the rows after it: the order is computed again.
void TestResultOrder::removeWhileTheWorkerRunsIsNotLost()
{
    ResultTableModel model;
    model.appendRows(rows);
    model.sort(ResultTableModel::Province, Qt::DescendingOrder);
    model.removeRowAt(0);
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{8, 10, 2, 4, 7, 6, 5, 9, 3, 11}));
    QCOMPARE(model.sortColumn(), int(ResultTableModel::Province));
}

// Copy and remove take the row the user sees; the view finds a table row again.
void TestResultOrder::viewRowsMapToTheTable()
{
    ResultTableModel model;
    model.appendRows(rows);
    model.sort(ResultTableModel::Province);
    model.setFilter("广东");
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{2, 4, 7}));
    QCOMPARE(model.cell(1, ResultTableModel::Phone), QStringLiteral("15000000000"));
    QCOMPARE(model.row(2).value(ResultTableModel::City), QStringLiteral("深圳"));
    QCOMPARE(model.tableRow(2), 6);
    QCOMPARE(model.viewRow(6), 2);
    QCOMPARE(model.viewRow(0), -1);
    QCOMPARE(model.tableRow(3), -1);

    QSignalSpy removed(&model, &ResultTableModel::rowsRemoved);
    model.removeRowAt(1);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 1);
    QCOMPARE(shownIds(model), (QList<int>{2, 7}));
    QCOMPARE(idsOf(model.table()), (QList<int>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11}));
    QCOMPARE(model.viewRow(5), 1);
    QCOMPARE(model.cell(1, ResultTableModel::Phone), QStringLiteral("13700000000"));

    // The summary counts what the view shows.
    const QVector<int> provinces = model.textCounts(ResultTableModel::Province);
    const QVector<int> cities = model.textCounts(ResultTableModel::City);
    int guangdong = 0;
    int shenzhen = 0;
    for (qsizetype index = 0; index < provinces.size(); ++index) {
        guangdong += model.textAt(index) == QStringLiteral("广东") ? provinces[index] : 0;
        shenzhen += model.textAt(index) == QStringLiteral("深圳") ? cities[index] : 0;
    }
    QCOMPARE(std::accumulate(provinces.begin(), provinces.end(), 0), 2);
    QCOMPARE(guangdong, 2);
    QCOMPARE(shenzhen, 2);
}

// A row looked up again is replaced by its table row, where the view shows it.
void TestResultOrder::replacedRowKeepsItsPlace()
{
    ResultTableModel model;
    model.appendRows(rows);
    model.sort(ResultTableModel::Province);
    QVERIFY(settled(model));
    QSignalSpy changed(&model, &ResultTableModel::dataChanged);
    QSignalSpy dropped(&model, &ResultTableModel::sortDropped);

    // The failed row (table row 4, shown fifth) answered with the same province: the sort holds.
    model.replaceRow(4, {"18600000000", "查询失败", "查询失败", "中国联通", later});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 4);
    QCOMPARE(model.sortColumn(), int(ResultTableModel::Province));

    // Now with a province: it keeps its place, and the view is no longer in province order.
    model.replaceRow(4, {"18600000000", "北京", "北京", "中国联通", later});
    QCOMPARE(changed.size(), 2);
    QCOMPARE(model.cell(4, ResultTableModel::Province), QStringLiteral("北京"));
    QCOMPARE(model.cell(4, ResultTableModel::Id), QStringLiteral("5"));
    QCOMPARE(shownIds(model), (QList<int>{3, 11, 1, 9, 5, 6, 2, 4, 7, 10, 8}));
    QCOMPARE(model.sortColumn(), -1);
    QCOMPARE(dropped.size(), 1);

    // A row the filter hides changes without a sign to the view.
    model.setFilter("广东");
    QVERIFY(settled(model));
    model.replaceRow(0, {"13900000000", "北京", "北京", "中国联通", later});
    QCOMPARE(changed.size(), 2);
    QCOMPARE(model.table().cell(0, ResultTableModel::CardType), QStringLiteral("中国联通"));
}

void TestResultOrder::clearLetsGoOfSortAndFilter()
{
    ResultTableModel model;
    model.appendRows(rows);
    model.sort(ResultTableModel::City, Qt::DescendingOrder);
    model.setFilter("广东");
    QVERIFY(settled(model));
    QSignalSpy dropped(&model, &ResultTableModel::sortDropped);
    QSignalSpy cleared(&model, &ResultTableModel::filterCleared);
    model.clear();
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.sortColumn(), -1);
    QVERIFY(!model.isFiltered());

    // The next rows show as they come, whatever they hold.
    model.appendRows(rows.mid(0, 3));
    QCOMPARE(shownIds(model), (QList<int>{1, 2, 3}));
    QVERIFY(!model.isOrdering());

    // Cleared while a worker runs: its rows are not shown.
    model.setFilter("广东");
    model.clear();
    model.appendRows(rows.mid(0, 2));
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{1, 2}));
}

// A fast run stages rows and has the view take them now and then: a row staged before or while a
// worker orders the rows is shown once, when it is published.
void TestResultOrder::stagedRowsJoinTheViewOnceWhenPublished()
{
    ResultTableModel model;
    model.appendRows(rows);
    model.setFilter(QStringLiteral("广东"));
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{2, 4, 7}));

    model.stageRows({{"13000000000", "广东", "汕头", "中国移动", later}});
    QCOMPARE(shownIds(model), (QList<int>{2, 4, 7}));
    model.setFilter(QStringLiteral("广东 移动"));
    model.stageRows({{"13000000001", "广东", "佛山", "中国移动", later}});
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{4, 12}));
    QCOMPARE(model.textCounts(ResultTableModel::City).count(1), 2);

    model.publishRows();
    QCOMPARE(shownIds(model), (QList<int>{4, 12, 13}));
    model.setFilter(QString());
    QVERIFY(settled(model));
    QCOMPARE(model.rowCount(), 13);
}

// A requery answers rows while a worker orders a copy of them: the order shown is the new cells'.
void TestResultOrder::rowsReplacedWhileTheWorkerRunsAreOrderedAnew()
{
    ResultTableModel model;
    model.appendRows(rows);
    model.sort(ResultTableModel::Province);
    model.replaceRow(4, {"18600000000", "北京", "北京", "中国联通", later});
    QVERIFY(settled(model));
    QCOMPARE(shownIds(model), (QList<int>{3, 11, 1, 5, 9, 6, 2, 4, 7, 10, 8}));
    QCOMPARE(model.sortColumn(), int(ResultTableModel::Province));
}

QTEST_GUILESS_MAIN(TestResultOrder)
#include "tst_resultorder.moc"
