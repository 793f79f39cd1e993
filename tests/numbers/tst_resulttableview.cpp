// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Accessibility.h"
#include "support/MainWindowFixture.h"
#include "tables/ResultTableModel.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

namespace {

const QString when = QStringLiteral("2025/4/12 11:21:24");

struct ViewFixture : MainWindowFixture {
    // Members initialise in declaration order, so `table` is found by object name before `header`
    // reads it, and `ready()` in the constructor runs after both are set.
    ResultTableView* table = find<ResultTableView>("ListView1");
    QHeaderView* header = table->horizontalHeader();

    ViewFixture() { ready(); }

    void clickHeader(int column) const
    {
        // Aims at the middle of the section in viewport coordinates, so a scrolled header still
        // gets the right column; a section at x=100 with width 80 is clicked at x=140.
        const QPoint middle(header->sectionViewportPosition(column) +
                                header->sectionSize(column) / 2,
                            header->height() / 2);
        // The click goes to the header's viewport, where the sections are drawn and take mouse
        // events, rather than to the header widget itself.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    }

    bool settled() const
    {
        // `qWaitFor` keeps processing events until ordering stops and returns false if its default
        // timeout passes first, so a stalled worker fails the `QVERIFY` instead of hanging the
        // test.
        return QTest::qWaitFor([this] { return !results()->isOrdering(); });
    }

    QStringList column(int column) const
    {
        QStringList cells;
        // Reads through the model, so the list follows the current sort and filter, and is empty
        // when nothing is shown.
        for (int row = 0; row < results()->rowCount(); ++row)
            cells.append(results()->cell(row, column));
        return cells;
    }
};

// Chinese is typed through an input method: each character is committed to the box alone.
void type(QLineEdit* box, const QString& text)
{
    // One commit event per character makes each character a separate edit, so the filter sees
    // every growing prefix of the text in turn, as it would while a person types.
    for (const QChar c : text) {
        QInputMethodEvent commit;
        commit.setCommitString(c);
        QCoreApplication::sendEvent(box, &commit);
    }
}

// The editable text a screen reader finds labelled `label` under `window`.
QAccessibleInterface* labelledBy(QWidget* window, const QString& label)
{
    QAccessibleInterface* found = nullptr;
    // The walk is held in a `std::function` so the lambda can call itself; it visits nodes depth
    // first, each node before its children.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        // Once a match is found the rest of the tree is skipped, so the first match in visiting
        // order wins.
        if (found || !node || !node->isValid())
            return;
        if (node->role() == QAccessible::EditableText) {
            // The label's Name must equal `label` exactly, trailing punctuation included.
            for (const auto& [other, relation] : node->relations(QAccessible::Label))
                if (other->text(QAccessible::Name) == label)
                    found = node;
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    // Returns null when no editable text under the window has a matching label.
    walk(QAccessible::queryAccessibleInterface(window));
    return found;
}

} // namespace

class TestResultTableView : public QObject {
    Q_OBJECT
private slots:
    void headerClickSortsAndAgainReverses();
    void filterBoxFoundByItsLabelNarrowsTheTable();
    void selectedRowStaysSelectedWhereStillShown();
    void clearLetsGoOfSortAndEmptiesTheFilterBox();
    void millionRowsSortAndFilterWhileTheWindowAnswers();
};

void TestResultTableView::headerClickSortsAndAgainReverses()
{
    ViewFixture f;
    f.results()->appendRows({{"13800000003", "广东", "深圳", "中国移动", when},
                             {"13800000001", "北京", "北京", "中国联通", when},
                             {"13800000002", "广东", "广州", "中国电信", when},
                             {"13800000004", "安徽", "合肥", "中国移动", when}});
    // -1 means no sort indicator: a fresh table shows rows in the order they arrived, with Ids 1
    // to 4.
    QCOMPARE(f.header->sortIndicatorSection(), -1);

    // Ascending by province gives 4, 2, 1, 3; ids 1 and 3 share a province and keep arrival order.
    // Descending gives 1, 3, 2, 4, with 1 still before 3, so the sort is stable both ways.
    f.clickHeader(ResultTableModel::Province);
    QVERIFY(f.settled());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"4", "2", "1", "3"}));
    QCOMPARE(f.header->sortIndicatorSection(), int(ResultTableModel::Province));
    QCOMPARE(f.header->sortIndicatorOrder(), Qt::AscendingOrder);

    // Again: the other way, rows of one province still in the order they came.
    f.clickHeader(ResultTableModel::Province);
    QVERIFY(f.settled());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"1", "3", "2", "4"}));
    QCOMPARE(f.header->sortIndicatorOrder(), Qt::DescendingOrder);

    f.clickHeader(ResultTableModel::Phone);
    QVERIFY(f.settled());
    // Phones ending 01, 02, 03, 04 belong to ids 2, 3, 1, 4.
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"2", "3", "1", "4"}));
    QCOMPARE(f.header->sortIndicatorSection(), int(ResultTableModel::Phone));
    QCOMPARE(f.header->sortIndicatorOrder(), Qt::AscendingOrder);

    // A row that does not follow the sort comes last, and the header shows no sort.
    f.results()->appendRows({{"13800000000", "北京", "北京", "中国移动", when}});
    // The new phone ending 00 would sort first, yet it goes last as id 5, and both the header and
    // the model drop their sort column.
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"2", "3", "1", "4", "5"}));
    QCOMPARE(f.header->sortIndicatorSection(), -1);
    QCOMPARE(f.results()->sortColumn(), -1);
}

void TestResultTableView::filterBoxFoundByItsLabelNarrowsTheTable()
{
    ViewFixture f;
    f.results()->appendRows({{"13800000001", "广东", "深圳", "中国移动", when},
                             {"13800000002", "北京", "北京", "中国联通", when},
                             {"13800000003", "广东", "广州", "中国联通", when}});

    // The label is searched with its trailing colon, while the box's own accessible name, checked
    // next, has none.
    QAccessibleInterface* box = labelledBy(f.window.get(), QStringLiteral("筛选："));
    QVERIFY(box);
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("筛选"));
    QCOMPARE(box->object(), f.find<QLineEdit>("Filter1"));
    QCOMPARE(f.find<QLineEdit>("Filter1")->placeholderText(),
             QStringLiteral("省份、城市或号码类型"));
    QVERIFY(box->editableTextInterface());
    // Both inserts are at position 0, so the second makes the text "广东 联通". Only rows matching
    // both space-separated words stay, which leaves id 3 alone.
    box->editableTextInterface()->insertText(0, QStringLiteral("联通"));
    QVERIFY(f.settled());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"2", "3"}));

    box->editableTextInterface()->insertText(0, QStringLiteral("广东 "));
    QVERIFY(f.settled());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"3"}));
    // With a text, the box shows its clear button: a screen reader names it too.
    QCOMPARE(unnamedControls(f.window.get()), QStringList());

    // Emptied: every row, at once.
    box->setText(QAccessible::Value, QString());
    // No `settled()` wait is needed: emptying the box restores all rows synchronously.
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"1", "2", "3"}));
}

// D14's spirit: the view never selects a row the user did not choose.
void TestResultTableView::selectedRowStaysSelectedWhereStillShown()
{
    ViewFixture f;
    f.results()->appendRows({{"13800000001", "广东", "深圳", "中国移动", when},
                             {"13800000002", "北京", "北京", "中国联通", when},
                             {"13800000003", "广东", "广州", "中国联通", when}});
    // Gives the Id of the single selected row, or else the number of selected rows as text, so "0"
    // means nothing is selected.
    const auto selectedId = [&f] {
        const QModelIndexList rows = f.table->selectionModel()->selectedRows();
        return rows.size() == 1 ? f.results()->cell(rows[0].row(), ResultTableModel::Id)
                                : QString::number(rows.size());
    };
    // Row 2 holds id 3. After two clicks on Id the order is 3, 2, 1, and both the selection and
    // the current index follow that row to position 0.
    f.table->selectRow(2);
    f.clickHeader(ResultTableModel::Id);
    f.clickHeader(ResultTableModel::Id);
    QVERIFY(f.settled());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"3", "2", "1"}));
    QCOMPARE(selectedId(), QStringLiteral("3"));
    QCOMPARE(f.table->currentIndex().row(), 0);

    // The filter hides id 3. The selection is dropped rather than moved onto the only remaining
    // row.
    type(f.find<QLineEdit>("Filter1"), QStringLiteral("北京"));
    QVERIFY(f.settled());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"2"}));
    QCOMPARE(selectedId(), QStringLiteral("0"));
}

void TestResultTableView::clearLetsGoOfSortAndEmptiesTheFilterBox()
{
    ViewFixture f;
    f.results()->appendRows({{"13800000001", "广东", "深圳", "中国移动", when},
                             {"13800000002", "北京", "北京", "中国联通", when}});
    f.clickHeader(ResultTableModel::City);
    type(f.find<QLineEdit>("Filter1"), QStringLiteral("广东"));
    QVERIFY(f.settled());
    QCOMPARE(f.results()->rowCount(), 1);

    // Queues `true` as the answer `f.platform` gives when asked, so the clear action goes ahead.
    f.platform.askAnswers.push_back(true);
    f.action("cll")->trigger();
    QCOMPARE(f.results()->rowCount(), 0);
    QCOMPARE(f.find<QLineEdit>("Filter1")->text(), QString());
    QCOMPARE(f.header->sortIndicatorSection(), -1);
    f.results()->appendRows({{"13800000003", "北京", "北京", "中国联通", when}});
    // With the filter box emptied and the sort released, a new row shows even though it does not
    // match the earlier filter.
    QCOMPARE(f.column(ResultTableModel::Phone), (QStringList{"13800000003"}));
}

// A million rows sorted and filtered through the window: the work is done off the GUI thread,
// so a 2 ms timer goes on ticking until the view is swapped.
void TestResultTableView::millionRowsSortAndFilterWhileTheWindowAnswers()
{
    constexpr int count = 1000000;
    // Provinces cycle with `i % 5`, so each appears exactly 200000 times, and only one of them
    // contains the typed filter text.
    const char* const provinces[] = {"北京", "广东", "安徽", "内蒙古", "查询失败"};
    ViewFixture f;
    QVector<ResultRow> rows;
    for (int i = 0; i < count; ++i) {
        const QString province = QString::fromUtf8(provinces[i % 5]);
        // 7919 shares no factor with 10^9, so the phones are distinct and scattered rather than
        // already sorted; i=1 gives 13000007919.
        rows.append({QString::number(13000000000LL + (i * 7919LL) % 1000000000LL), province,
                     province, QStringLiteral("中国移动"), when});
        // Rows are appended in batches of 65536, 15 full batches plus a last one of 16960.
        if (rows.size() == 65536 || i == count - 1) {
            f.results()->appendRows(rows);
            rows.clear();
        }
    }
    // Lets the appends be processed before any timing starts.
    QCoreApplication::processEvents();

    int ticks = 0;
    qint64 longestGapNs = 0;
    QElapsedTimer sinceTick;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    meter.setInterval(2);
    // Each tick records the gap since the previous one, so `longestGapNs` is the longest stretch
    // the event loop was blocked.
    QObject::connect(&meter, &QTimer::timeout, [&] {
        ++ticks;
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.start();
    });
    const auto watch = [&](const std::function<void()>& ask) {
        ticks = 0;
        longestGapNs = 0;
        sinceTick.start();
        meter.start();
        ask();
        // The click returns at once: the order is computed by a worker.
        const bool ordering = f.results()->isOrdering();
        const bool settled = f.settled();
        meter.stop();
        qInfo("%d ticks, longest gap %.1f ms", ticks, longestGapNs / 1e6);
        return ordering && settled;
    };

    // A window frozen by the work would tick once, after it thawed.
    QVERIFY(watch([&] { f.clickHeader(ResultTableModel::Phone); }));
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QCOMPARE(f.results()->rowCount(), count);
    QString previous;
    // Checks every 997th row is non-decreasing, which samples the whole order without reading all
    // million cells.
    for (int row = 0; row < count; row += 997) {
        const QString phone = f.results()->cell(row, ResultTableModel::Phone);
        QVERIFY(previous <= phone);
        previous = phone;
    }

    // Typed a key at a time: the view shows the last text.
    QVERIFY(watch([&] { type(f.find<QLineEdit>("Filter1"), QStringLiteral("内蒙")); }));
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    QCOMPARE(f.results()->rowCount(), count / 5);
    QCOMPARE(f.results()->cell(0, ResultTableModel::Province), QStringLiteral("内蒙古"));
    QCOMPARE(f.results()->cell(count / 5 - 1, ResultTableModel::Province),
             QStringLiteral("内蒙古"));
    // Filtering keeps the phone sort in place.
    QCOMPARE(f.results()->sortColumn(), int(ResultTableModel::Phone));
}

QTEST_MAIN(TestResultTableView)
#include "tst_resulttableview.moc"
