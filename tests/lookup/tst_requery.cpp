// SPDX-License-Identifier: GPL-3.0-or-later
#include "answers/LookupService.h"
#include "app/DirectLookupChannel.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "digest/LookupToken.h"
#include "lookup/BatchLookup.h"
#include "lookup/LookupAnswer.h"
#include "lookup/NumberLookup.h"
#include "numbers/NumberList.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "support/FailureText.h"
#include "support/PlaybackWindow.h"
#include "support/TestFiles.h"
#include "tables/ResultTableModel.h"

#include <QAccessible>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <future>

namespace {

// How a run reaches its service: paced over HTTP, as fast as answers come over HTTP (each answer
// later than its slice), or in-process into the program's own service (answers made ahead).
enum class Way { Paced, FastOverHttp, FastInProcess };

// The text that every cell of a failed row holds; the comparisons below use it as their expected
// value.
const QString failed = QStringLiteral("查询失败");

// The program's own number data; with `overrides`, as after a user added prefixes.
std::shared_ptr<const NumberData> ownData(const QString& overrides = {})
{
    // If the data fails to load, qFatal stops the whole run, since every in-process test depends
    // on this data.
    auto loaded =
        NumberData::load(NumberDataFiles::files(NumberDataFiles::defaultDirectory(), overrides));
    if (!loaded)
        qFatal("the number data did not load: %s", loaded.reason().c_str());
    // The loaded data is moved into a shared const pointer, the form that LookupService and
    // setData take.
    return std::make_shared<const NumberData>(std::move(loaded->data));
}

// A ready window. Over HTTP its lookups go to a playback server that answers as the program's
// own data does for the numbers used here; in-process they go into the program's own service.
// Either way newerData() makes 190 a 广东 深圳 segment, as a user's overrides would.
struct RequeryFixture : PlaybackWindow {
    // These initialisers run after the PlaybackWindow base is built, so find() can already reach
    // the window's widgets.
    NumberListBox* list = find<NumberListBox>("List1");
    QPushButton* command8 = find<QPushButton>("Command8");
    QProgressBar* progress = find<QProgressBar>("batchProgress");
    // service, loaded and direct are set only for Way::FastInProcess. They are destroyed in
    // reverse order, so direct goes before the service it holds a reference to.
    std::unique_ptr<LookupService> service;
    std::promise<void> loaded;
    std::unique_ptr<DirectLookupChannel> direct;
    // Switches the 190 replies from unplaced to placed; set through newerData().
    bool newer = false;
    // Holds the files written for overrides and imports.
    TestFiles files;

    explicit RequeryFixture(Way way = Way::Paced, std::optional<QUrl> base = {})
        : PlaybackWindow(options(way, base))
    {
        // Each request is answered by its tel query item. The responder reads the last recorded
        // request, so it answers the one just made.
        server.responder = [this] {
            const QUrl target = QUrl::fromEncoded(server.requests.last().target);
            return reply(QUrlQuery(target).queryItemValue(QStringLiteral("tel")));
        };
        // The promise is fulfilled before its future is shared, so the direct channel sees the
        // data as already loaded.
        if (way == Way::FastInProcess) {
            service = std::make_unique<LookupService>(ownData(), ServiceSettings{});
            loaded.set_value();
            direct = std::make_unique<DirectLookupChannel>(*service, loaded.get_future().share());
            // Direct lookup is installed before ready(), so every lookup in this fixture bypasses
            // the server.
            window->useDirectLookup(*direct);
        }
        ready();
    }

    static AppOptions options(Way way, const std::optional<QUrl>& base)
    {
        AppOptions o;
        o.lookupUrl = base.value_or(QUrl());
        // Paced sets pace 1 and FastOverHttp sets pace 0; FastInProcess leaves the default.
        if (way == Way::Paced)
            o.pace = 1;
        else if (way == Way::FastOverHttp)
            o.pace = 0;
        return o;
    }

    PlaybackServer::Reply reply(const QString& tel) const
    {
        // 13800138000 is always placed in 北京, whatever newer is.
        if (tel == QStringLiteral("13800138000"))
            return {200, R"({"code":200,"info":{"prov":"北京","city":"北京","ptype":"中国移动",)"
                         R"("update_time":1744428084}})"};
        // Numbers starting 190 return an empty prov with a carrier until newerData(), and 广东 深圳
        // after it.
        if (tel.startsWith(QStringLiteral("190")))
            return {200, newer ? R"({"code":200,"info":{"prov":"广东","city":"深圳",)"
                                 R"("ptype":"中国移动","update_time":1744428084}})"
                               : R"({"code":200,"info":{"prov":"","city":"","ptype":"中国电信",)"
                                 R"("update_time":1744428084}})"};
        // Any other number gets an empty prov, so for example 10012345678 fails again on every
        // requery.
        return {200, R"({"code":200,"info":{"prov":"","city":"","ptype":""}})"};
    }

    void newerData()
    {
        newer = true;
        // The flag covers HTTP runs, and the reloaded data with one tab-separated override line
        // for 190 covers in-process runs. Both are set so that either way gives the same answers.
        if (service)
            service->setData(ownData(files.write("overrides.tsv", "190\t广东\t深圳\t移动\n")));
    }

    // Takes the pace over: the run steps only when the test ticks.
    void tickByHand() { find<QTimer>("Timer5")->setInterval(24 * 3600 * 1000); }
    // Advances the run by one step; used after tickByHand has stopped the timer from driving it.
    void tick() { window->batch()->tick(); }
    // True while a lookup is out, that is, while NumberLookup has not yet had its answer.
    bool waiting() const { return window->findChild<NumberLookup*>()->busy(); }

    // The 60 s limit is there for the 300,000-row runs.
    void waitForTheEnd() { QTRY_VERIFY_WITH_TIMEOUT(!window->BatchRunning(), 60000); }

    QList<QStringList> rows() const
    {
        QList<QStringList> all;
        for (int row = 0; row < results()->rowCount(); ++row)
            all.append(results()->row(row));
        return all;
    }
    QStringList column(int column) const
    {
        QStringList cells;
        for (int row = 0; row < results()->rowCount(); ++row)
            cells.append(results()->cell(row, column));
        return cells;
    }
    // Starting from a count taken before a requery, this lists only the numbers that the requery
    // itself asked.
    QStringList tels(qsizetype from = 0) const
    {
        QStringList asked;
        for (qsizetype i = from; i < server.requests.size(); ++i)
            asked.append(QUrlQuery(QUrl::fromEncoded(server.requests[i].target))
                             .queryItemValue(QStringLiteral("tel")));
        return asked;
    }
    // Rows are built with failedRow, so they match what a failed lookup leaves in the table.
    void appendFailed(const QStringList& numbers)
    {
        QVector<ResultRow> rows;
        for (const QString& number : numbers)
            rows.append(LookupAnswer::failedRow(number));
        results()->appendRows(rows);
    }

    // A placed row before each failed one of `numbers`, the first asked held by the server: rows
    // to remove around the answers a requery waits for.
    void placedAndFailed(const QStringList& numbers)
    {
        // With two numbers the table reads: ID 1 placed, ID 2 failed, ID 3 placed, ID 4 failed.
        const ResultRow placed{"13800138000", "北京", "北京", "中国移动", "2025/4/12 11:21:24"};
        for (const QString& number : numbers) {
            results()->appendRows({placed});
            appendFailed({number});
        }
        // The first failed number's reply is queued with Mode::Hold, so the server keeps it until
        // release() and the requery waits on that row.
        server.replies.push_back(reply(numbers.first()));
        server.replies.front().mode = PlaybackServer::Mode::Hold;
    }

    // Every one of the four signs must agree: the button text, the running flag, the enabled list
    // and the hidden progress bar. locked() below checks the opposite of each.
    bool idle() const
    {
        return command8->text() == QStringLiteral("开始查询") && !window->BatchRunning() &&
               list->isEnabled() && progress->isHidden();
    }
    bool locked() const
    {
        return command8->text() == QStringLiteral("停止查询") && window->BatchRunning() &&
               !list->isEnabled() && progress->isVisible();
    }

    // The row index counts in the view's order, which differs from the table's order once the view
    // is sorted.
    void removeTableRow(int row)
    {
        find<ResultTableView>("ListView1")->selectRow(row);
        action("ycxxx")->trigger();
    }
};

// Numbers over the live segments, so that neighbouring rows are placed apart.
QStringList spreadNumbers(int count)
{
    // Seed 31 makes the numbers the same on every run. 130 + bounded(70) gives a prefix from 130
    // to 199, and the eight padded digits make 11. For example, draws 5 and 42 give "13500000042".
    QRandomGenerator random(31);
    QStringList numbers;
    for (int i = 0; i < count; ++i)
        numbers.append(QString::number(130 + random.bounded(70)) +
                       QString::number(random.bounded(100000000)).rightJustified(8, u'0'));
    return numbers;
}

// Finds the item `name` of `menu` as a screen reader does and presses it.
bool pressMenuItem(QMenu* menu, const QString& name)
{
    // The menu is popped up so that its accessible children can be walked; it is hidden again on
    // both return paths.
    menu->popup(QPoint(20, 20));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; face && i < face->childCount(); ++i) {
        QAccessibleInterface* item = face->child(i);
        // An item matches only by its accessible Name, and only if it offers actions that can be
        // pressed.
        if (item && item->text(QAccessible::Name) == name && item->actionInterface()) {
            item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            menu->hide();
            return true;
        }
    }
    menu->hide();
    return false;
}

} // namespace

// Registers Way so that it can be used as a QTest data column.
Q_DECLARE_METATYPE(Way)

class TestRequery : public QObject {
    Q_OBJECT
private slots:
    void failedRowsAreReplacedInPlace_data();
    void failedRowsAreReplacedInPlace();
    void stopKeepsWhatWasLookedUpAgain();
    void anAnswerOutWhenStoppedStillLandsOnItsRow();
    void rowsRemovedDuringARequeryKeepTheirAnswersApart();
    void rowsRemovedDuringAFastRequery();
    void rowsRemovedFromASortedViewKeepTheirAnswers();
    void aClearedTableStopsTheRequery();
    void aTableClearedBetweenSlicesStopsTheRequery();
    void aDeadServiceStopsTheRequery();
    void refusals_data();
    void refusals();
    void commandsAreReachableThroughTheAccessibilityTree();
};

void TestRequery::failedRowsAreReplacedInPlace_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("paced, over HTTP") << Way::Paced;
    QTest::newRow("fast, over HTTP") << Way::FastOverHttp;
    QTest::newRow("fast, in-process") << Way::FastInProcess;
}

void TestRequery::failedRowsAreReplacedInPlace()
{
    QFETCH(Way, way);
    // Entries: one number already placed, two 190 numbers that fail until newerData(), a name that
    // is not a number, and 10012345678, which always fails.
    RequeryFixture f(way);
    const QStringList entries = {"13800138000", "19000000000", QStringLiteral("备注"),
                                 "10012345678", "19000000001"};
    f.list->setEntries(entries);
    QTest::mouseClick(f.command8, Qt::LeftButton);
    f.waitForTheEnd();
    QCOMPARE(f.column(ResultTableModel::Province),
             (QStringList{"北京", failed, failed, failed, failed}));
    const QList<QStringList> before = f.rows();
    // The request count taken here lets tels(asked) list only what the requery sends.
    const qsizetype asked = f.server.requests.size();

    f.newerData();
    // "cxsb" is the action that starts the requery.
    f.action("cxsb")->trigger();
    QCOMPARE(f.status(), QStringLiteral("开始重新查询失败号码.."));
    f.waitForTheEnd();

    QVERIFY(f.idle());
    // Counts: 4 failed rows asked again; the two 190 rows succeed, and the name and 10012345678
    // still fail.
    QCOMPARE(f.status(),
             QStringLiteral("失败号码重新查询完毕：重新查询 4 个，查询成功 2 个，仍然失败 2 个.."));
    // Same rows, same IDs, same numbers: the placed row untouched, the failed ones answered anew.
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"1", "2", "3", "4", "5"}));
    QCOMPARE(f.column(ResultTableModel::Phone), entries);
    QCOMPARE(f.rows().at(0), before.at(0));
    QCOMPARE(f.column(ResultTableModel::Province),
             (QStringList{"北京", "广东", failed, failed, "广东"}));
    QCOMPARE(f.column(ResultTableModel::City),
             (QStringList{"北京", "深圳", failed, failed, "深圳"}));
    QCOMPARE(f.results()->cell(1, ResultTableModel::CardType), QStringLiteral("中国移动"));
    // Only the failed numbers went out; the entry without a number failed again unasked.
    if (way != Way::FastInProcess)
        QCOMPARE(f.tels(asked), (QStringList{"19000000000", "10012345678", "19000000001"}));
    // The list's selection is where the batch left it: a requery does not walk the list.
    QCOMPARE(f.list->currentRow(), 4);
    // The progress counts the 4 failed rows, not all 5 rows in the table.
    QCOMPARE(f.progress->accessibleDescription().section(QStringLiteral(" · "), 0, 0),
             QStringLiteral("4 / 4"));
    // A full requery ends without showing any box.
    QVERIFY(f.platform.shown.isEmpty());
}

void TestRequery::stopKeepsWhatWasLookedUpAgain()
{
    RequeryFixture f(Way::FastInProcess);
    // 300,000 rows keep the in-process run going long enough to be stopped partway.
    const QStringList numbers = spreadNumbers(300000);
    f.appendFailed(numbers);
    f.action("cxsb")->trigger();
    QTRY_VERIFY(f.progress->value() > 0);
    QVERIFY2(f.window->BatchRunning(), "the requery ended before it could be stopped");
    QVERIFY(f.locked());

    QTest::mouseClick(f.command8, Qt::LeftButton);
    // The stop takes effect inside the click, so the window is idle straight away with no waiting.
    QVERIFY(f.idle());
    const QRegularExpressionMatch end =
        QRegularExpression(
            QStringLiteral(
                "^重新查询已停止：重新查询 (\\d+) 个，查询成功 (\\d+) 个，仍然失败 (\\d+) 个..$"))
            .match(f.status());
    QVERIFY2(end.hasMatch(), qPrintable(f.status()));
    const int done = end.captured(1).toInt();
    QVERIFY(done > 0 && done < numbers.size());
    // Every row asked again is counted either as placed or as still failed, so the two counts add
    // up to done.
    QCOMPARE(end.captured(2).toInt() + end.captured(3).toInt(), done);

    // The 50 ms wait gives any slice already made the chance to land, so the checks below would
    // see it.
    QTest::qWait(50);
    QCOMPARE(f.results()->rowCount(), numbers.size());
    int placed = 0;
    for (int row = 0; row < numbers.size(); ++row) {
        QCOMPARE(f.results()->cell(row, ResultTableModel::Id), QString::number(row + 1));
        QCOMPARE(f.results()->cell(row, ResultTableModel::Phone), numbers[row]);
        if (f.results()->cell(row, ResultTableModel::Province) != failed) {
            ++placed;
            // A placed row must lie before done, since the requery works through the table in
            // order.
            QVERIFY2(row < done, qPrintable(QString::number(row)));
        }
        // Past where the requery got to, the rows are as they were.
        if (row >= done)
            QCOMPARE(f.results()->row(row).mid(2), QStringList(4, failed));
    }
    QCOMPARE(placed, end.captured(2).toInt());
}

// A stopped run still takes the answer it waited for, as a batch keeps its row: here it replaces
// its row, and adds none.
void TestRequery::anAnswerOutWhenStoppedStillLandsOnItsRow()
{
    // Table: one placed row, then 19000000000 and 19000000001 failed.
    RequeryFixture f;
    f.newerData();
    f.results()->appendRows({{"13800138000", "北京", "北京", "中国移动", "2025/4/12 11:21:24"}});
    f.appendFailed({"19000000000", "19000000001"});
    // With the responder cleared, every request gets the fallback, and Mode::Hold keeps it until
    // release().
    f.server.fallback.mode = PlaybackServer::Mode::Hold;
    f.server.responder = nullptr;
    f.server.fallback.body =
        R"({"code":200,"info":{"prov":"广东","city":"深圳","ptype":"中国移动"}})";
    f.action("cxsb")->trigger();
    f.tickByHand();
    // One held request means the first failed row is being asked when the stop comes.
    QTRY_COMPARE(f.server.heldCount(), 1);

    QTest::mouseClick(f.command8, Qt::LeftButton);
    QVERIFY(f.idle());
    // The answer still out is not counted in the stop's totals.
    QCOMPARE(f.status(),
             QStringLiteral("重新查询已停止：重新查询 0 个，查询成功 0 个，仍然失败 0 个.."));
    f.server.release();
    // The released answer lands after the stop and sets the batch-style status for its number.
    QTRY_COMPARE(f.status(), QStringLiteral("19000000000 查询完毕.."));
    QCOMPARE(f.results()->rowCount(), 3);
    QCOMPARE(f.results()->row(1).mid(0, 5),
             (QStringList{"2", "19000000000", "广东", "深圳", "中国移动"}));
    // The second failed row was never asked and stays failed.
    QCOMPARE(f.results()->row(2).mid(0, 3), (QStringList{"3", "19000000001", failed}));
    QCOMPARE(f.tels(), QStringList{"19000000000"});
}

// Rows removed before their answer comes: each answer still finds its own row, and the answer of
// a removed row lands nowhere.
void TestRequery::rowsRemovedDuringARequeryKeepTheirAnswersApart()
{
    RequeryFixture f;
    f.newerData();
    // The table reads ID 1 placed, 2 failed 19000000000, 3 placed, 4 failed 19000000001, 5 placed,
    // 6 failed 19000000002; the answer for 19000000000 is held.
    f.placedAndFailed({"19000000000", "19000000001", "19000000002"});

    f.action("cxsb")->trigger();
    f.tickByHand();
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.removeTableRow(0); // a placed row above the one being asked
    f.removeTableRow(2); // a failed row not asked yet: ID 4
    // After the two removals the IDs are not renumbered; the gaps stay.
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"2", "3", "5", "6"}));

    f.server.release();
    QTRY_VERIFY(!f.waiting());
    // Each tick sends the next lookup, and the loop waits until its answer is in; 100 ticks is
    // only a bound.
    for (int ticks = 0; f.window->BatchRunning() && ticks < 100; ++ticks) {
        f.tick();
        QTRY_VERIFY(!f.waiting());
    }
    QVERIFY(f.idle());
    QCOMPARE(f.status(),
             QStringLiteral("失败号码重新查询完毕：重新查询 3 个，查询成功 2 个，仍然失败 0 个.."));
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"2", "3", "5", "6"}));
    QCOMPARE(f.column(ResultTableModel::Phone),
             (QStringList{"19000000000", "13800138000", "13800138000", "19000000002"}));
    QCOMPARE(f.column(ResultTableModel::Province), (QStringList{"广东", "北京", "北京", "广东"}));
    // 19000000001 was still asked; its answer had no row to land on.
    QCOMPARE(f.tels(), (QStringList{"19000000000", "19000000001", "19000000002"}));
}

// The same in a fast run, whose answers are made ahead and land a slice at a time: rows removed
// between slices, one already answered and one far ahead, leave every other row its own answer.
void TestRequery::rowsRemovedDuringAFastRequery()
{
    RequeryFixture f(Way::FastInProcess);
    QStringList numbers = spreadNumbers(300000);
    f.appendFailed(numbers);
    f.action("cxsb")->trigger();
    QTRY_VERIFY(f.progress->value() > 0);
    QVERIFY2(f.window->BatchRunning(), "the requery ended before a row could be removed");
    // Row 250000 is removed before row 0, so its index still names the row first chosen; the list
    // is trimmed in the same order.
    f.removeTableRow(250000);
    f.removeTableRow(0);
    numbers.remove(250000);
    numbers.remove(0);
    f.waitForTheEnd();

    QVERIFY(f.status().startsWith(QStringLiteral("失败号码重新查询完毕：重新查询 300000 个")));
    QCOMPARE(f.results()->rowCount(), numbers.size());
    const QDateTime now = QDateTime::currentDateTime();
    for (int row = 0; row < numbers.size(); ++row) {
        const QString& number = numbers[row];
        QCOMPARE(f.results()->cell(row, ResultTableModel::Phone), number);
        // Row r below 249999 came from index r + 1 and has ID r + 2. Later rows skip the removed
        // one too: row 249999 came from index 250001 and has ID 250002.
        const int id = row + (row < 249999 ? 2 : 3);
        QCOMPARE(f.results()->cell(row, ResultTableModel::Id), QString::number(id));
        ResultRow expected;
        // The expected row comes from the same direct channel and data. The comparison relies on
        // the callback having run by the time ask returns; only province, city and card type are
        // compared, so now does not matter.
        f.direct->ask(number, LookupToken::sign(number), [&](const LookupChannel::Answer& answer) {
            expected = LookupAnswer::rowFor(number, answer, now);
        });
        const QStringList cells = f.results()->row(row).mid(2, 3);
        QCOMPARE(cells, (QStringList{expected.province, expected.city, expected.cardType}));
    }
}

// The view shows the table in another order: a row removed there is found in the table.
void TestRequery::rowsRemovedFromASortedViewKeepTheirAnswers()
{
    RequeryFixture f;
    f.newerData();
    f.placedAndFailed({"19000000000", "19000000001"});
    // Sorting finishes later, hence the QTRY wait on isOrdering before the view order is checked.
    f.results()->sort(ResultTableModel::Id, Qt::DescendingOrder);
    QTRY_VERIFY(!f.results()->isOrdering());
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"4", "3", "2", "1"}));

    f.action("cxsb")->trigger();
    f.tickByHand();
    QTRY_COMPARE(f.server.heldCount(), 1);
    // In the descending view, view row 1 is ID 3, the placed row between the two failed ones.
    f.removeTableRow(1); // ID 3, the placed row between the two failed ones
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"4", "2", "1"}));

    f.server.release();
    QTRY_VERIFY(!f.waiting());
    for (int ticks = 0; f.window->BatchRunning() && ticks < 100; ++ticks) {
        f.tick();
        QTRY_VERIFY(!f.waiting());
    }
    QCOMPARE(f.status(),
             QStringLiteral("失败号码重新查询完毕：重新查询 2 个，查询成功 2 个，仍然失败 0 个.."));
    QCOMPARE(f.column(ResultTableModel::Id), (QStringList{"4", "2", "1"}));
    // Both failed rows are placed, and the placed row with ID 1 is untouched.
    QCOMPARE(f.column(ResultTableModel::Province), (QStringList{"广东", "广东", "北京"}));
}

void TestRequery::aClearedTableStopsTheRequery()
{
    RequeryFixture f;
    f.newerData();
    f.appendFailed({"19000000000", "19000000001"});
    f.server.fallback.mode = PlaybackServer::Mode::Hold;
    f.server.responder = nullptr;
    f.action("cxsb")->trigger();
    f.tickByHand();
    QTRY_COMPARE(f.server.heldCount(), 1);

    // The queued true answers the clear's confirmation question with yes.
    f.platform.askAnswers.push_back(true);
    f.action("cll")->trigger();
    QVERIFY(f.idle());
    QCOMPARE(f.status(), QStringLiteral("查询列表已清空，重新查询已停止.."));
    // The answer that was out has no row to go to, and adds none.
    f.server.release();
    QTRY_VERIFY(!f.waiting());
    QCOMPARE(f.results()->rowCount(), 0);
    // The stopped requery sent nothing after the held request.
    QCOMPARE(f.server.requests.size(), 1);
}

void TestRequery::aTableClearedBetweenSlicesStopsTheRequery()
{
    RequeryFixture f(Way::FastInProcess);
    f.appendFailed(spreadNumbers(300000));
    f.action("cxsb")->trigger();
    QTRY_VERIFY(f.progress->value() > 0);
    QVERIFY2(f.window->BatchRunning(), "the requery ended before the table could be cleared");
    // The clear arrives while slices are still landing; after it, no later slice may add rows.
    f.platform.askAnswers.push_back(true);
    f.action("cll")->trigger();
    QVERIFY(f.idle());
    QCOMPARE(f.status(), QStringLiteral("查询列表已清空，重新查询已停止.."));
    QTest::qWait(50);
    QCOMPARE(f.results()->rowCount(), 0);
    QVERIFY(f.idle());
}

// Five lookups in a row without an answer stop a requery as they stop a batch; its rows stay
// failed, and the status bar names the counts.
void TestRequery::aDeadServiceStopsTheRequery()
{
    // Every lookup is refused, so no answer ever comes.
    RequeryFixture f(Way::FastOverHttp, PlaybackServer::refusingUrl());
    f.appendFailed(spreadNumbers(8));
    const QList<QStringList> before = f.rows();
    f.action("cxsb")->trigger();
    f.waitForTheEnd();
    QTRY_COMPARE(f.platform.shown.size(), 1);
    // Only the first line of the box is compared.
    QCOMPARE(f.platform.shown[0].text.section(u'\n', 0, 0),
             QStringLiteral("连续 5 个号码没有得到查询服务器的应答，重新查询已停止。"));
    QVERIFY(f.platform.shown[0].icon == Platform::Icon::Warning);
    QTRY_COMPARE(f.status(), QStringLiteral("查询服务器没有应答，重新查询已停止：重新查询 5 个，"
                                            "查询成功 0 个，仍然失败 5 个.."));
    QCOMPARE(f.column(ResultTableModel::Province), QStringList(8, failed));
    // The rows after the first five were never asked and are unchanged.
    QCOMPARE(f.rows().mid(5), before.mid(5));
    QVERIFY(f.idle());
}

namespace {
// The states of the window in which the requery is asked for.
enum class Situation { NothingFailed, EmptyTable, BatchRuns, RequeryRuns, FileRead, Exporting };
}
Q_DECLARE_METATYPE(Situation)

void TestRequery::refusals_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("refusal"); // empty: the requery runs
    QTest::addColumn<bool>("warning");

    QTest::newRow("nothing failed")
        << Situation::NothingFailed << QStringLiteral("没有查询失败的号码!") << false;
    QTest::newRow("empty table") << Situation::EmptyTable << QStringLiteral("没有查询失败的号码!")
                                 << false;
    QTest::newRow("a batch runs") << Situation::BatchRuns
                                  << QStringLiteral(
                                         "批量查询进行中,请先停止查询再重新查询失败号码!")
                                  << true;
    QTest::newRow("a requery runs")
        << Situation::RequeryRuns
        << QStringLiteral("批量查询进行中,请先停止查询再重新查询失败号码!") << true;
    QTest::newRow("a file is read into the list")
        << Situation::FileRead
        << QStringLiteral("正在读取号码文件,请等读取完成后再重新查询失败号码!") << true;
    // While an export is being written, the requery is allowed to start.
    QTest::newRow("an export is written") << Situation::Exporting << QString() << false;
}

void TestRequery::refusals()
{
    QFETCH(Situation, situation);
    QFETCH(QString, refusal);
    QFETCH(bool, warning);

    RequeryFixture f;
    f.server.responder = nullptr;
    // Every request is held, so a batch or requery started here never finishes during the test.
    f.server.fallback.mode = PlaybackServer::Mode::Hold;
    if (situation == Situation::NothingFailed)
        f.results()->appendRows({{"13800138000", "北京", "北京", "中国移动", "2025/4/12"}});
    else if (situation != Situation::EmptyTable)
        f.appendFailed(spreadNumbers(20000));
    if (situation == Situation::BatchRuns) {
        f.list->setEntries({"13800138000"});
        QTest::mouseClick(f.command8, Qt::LeftButton);
    } else if (situation == Situation::RequeryRuns) {
        f.action("cxsb")->trigger();
    } else if (situation == Situation::FileRead) {
        // Importing a one-line file leaves the list busy being read when the requery is asked for.
        f.window->findChild<NumberList*>()->importFile(f.files.write("numbers.txt", "1\r\n"));
    } else if (situation == Situation::Exporting) {
        // The scripted save dialog returns this path for the export.
        f.platform.fileAnswers.push_back(f.files.path("结果.txt"));
        f.action("dcqb")->trigger();
        QCOMPARE(f.status(), QStringLiteral("正在导出.."));
    }
    const qsizetype shown = f.platform.shown.size();
    // The box comes first; its words go to the status bar once it is closed.
    QString statusUnderTheBox;
    // Records the status while the box is open, to show that the box comes before the status text.
    f.platform.whileBoxShown = [&] { statusUnderTheBox = f.status(); };
    const QString before = f.status();

    f.action("cxsb")->trigger();
    if (refusal.isEmpty()) {
        QCOMPARE(f.platform.shown.size(), shown);
        QVERIFY(f.locked());
        QCOMPARE(f.status(), QStringLiteral("开始重新查询失败号码.."));
        // The export still finishes and shows its own box while the requery runs.
        QTRY_VERIFY(f.platform.shown.size() > shown); // the export's end
        QCOMPARE(f.platform.shown.last().text, QStringLiteral("成功导出全部数据!"));
        // Stops the requery so that nothing is left running when the test ends.
        QTest::mouseClick(f.command8, Qt::LeftButton);
        return;
    }
    QCOMPARE(f.platform.shown.size(), shown + 1);
    const ScriptedPlatform::Shown& box = f.platform.shown.last();
    QCOMPARE(box.kind, QStringLiteral("notify"));
    QCOMPARE(box.text, refusal);
    QCOMPARE(box.title, QStringLiteral("提示"));
    QVERIFY(box.icon == (warning ? Platform::Icon::Warning : Platform::Icon::Information));
    QCOMPARE(statusUnderTheBox, before);
    QCOMPARE(f.status(), refusal);
    if (situation == Situation::FileRead)
        QTRY_VERIFY(f.find<QPushButton>("Command2")->isEnabled());
    const bool running = situation == Situation::BatchRuns || situation == Situation::RequeryRuns;
    QCOMPARE(f.window->BatchRunning(), running);
    if (situation == Situation::BatchRuns)
        QCOMPARE(f.results()->rowCount(), 20000); // the batch has added nothing yet
}

void TestRequery::commandsAreReachableThroughTheAccessibilityTree()
{
    RequeryFixture f;
    // The second entry reduces to the same 11 digits as the first, so removing duplicates keeps
    // only one.
    f.list->setEntries({"13800138000", "+86 138 0013 8000"});
    QVERIFY(pressMenuItem(f.find<QMenu>("qklb"), QStringLiteral("去除重复号码")));
    QCOMPARE(f.list->entries(), QStringList{"13800138000"});
    QCOMPARE(f.status(), QStringLiteral("已去除 1 个重复号码.."));

    // With an empty table, this first requery is refused.
    QVERIFY(pressMenuItem(f.find<QMenu>("menu"), QStringLiteral("重新查询失败号码")));
    QCOMPARE(f.status(), QStringLiteral("没有查询失败的号码!"));
    f.appendFailed({"19000000000"});
    // newerData() makes the 190 number place when the requery runs.
    f.newerData();
    QVERIFY(pressMenuItem(f.find<QMenu>("menu"), QStringLiteral("重新查询失败号码")));
    f.waitForTheEnd();
    QCOMPARE(f.results()->row(0).mid(0, 3), (QStringList{"1", "19000000000", "广东"}));
}

// QTEST_MAIN supplies main() and creates the application object that the widget-based fixtures
// need.
QTEST_MAIN(TestRequery)
#include "tst_requery.moc"
