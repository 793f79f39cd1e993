// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookup/BatchLookup.h"
#include "lookup/NumberLookup.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "support/PlaybackWindow.h"
#include "tables/ResultTableModel.h"

#include <QAccessible>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// Registers the server mode enum with Qt's meta-type system so it can be a column in the
// data-driven dead-service test.
Q_DECLARE_METATYPE(PlaybackServer::Mode)

namespace {

// Three distinct numbers; tests that use them expect the results table to hold them in this order.
const QStringList threeNumbers = {"13800138000", "13912345678", "18612345678"};

// A ready window over a loopback lookup service that answers every number as found.
// The pace is driven by calling the tick handler; the real timer is pushed far away.
struct BatchFixture : PlaybackWindow {
    // Member initializers run after the PlaybackWindow base is built, so these lookups by object
    // name see the window's widgets.
    NumberListBox* list = find<NumberListBox>("List1");
    QPushButton* command8 = find<QPushButton>("Command8");
    QTimer* timer5 = find<QTimer>("Timer5");

    // `base`: where lookups go instead of the server; `pace`: 0 for a run in slices.
    explicit BatchFixture(std::optional<QUrl> base = {}, std::optional<int> pace = {},
                          std::chrono::milliseconds timeLimit = std::chrono::seconds(15))
        : PlaybackWindow(options(base, pace), timeLimit)
    {
        // Set before ready(), so any request without a test-specific reply is answered as found
        // with this province, city and carrier.
        server.fallback = {200, R"({"info":{"prov":"北京","city":"北京","ptype":"中国移动"}})"};
        ready();
    }

    // No base gives an empty QUrl, and an unset pace stays unset, so the program picks its own
    // pace.
    static AppOptions options(const std::optional<QUrl>& base, std::optional<int> pace)
    {
        AppOptions o;
        o.lookupUrl = base.value_or(QUrl());
        o.pace = pace;
        return o;
    }

    // Ticks a paced run on until it ends, each tick once the lookup out has its answer.
    void tickToTheEnd()
    {
        // Capped at 1000 ticks so that a run that never ends fails rather than hangs. Each round
        // waits until no lookup is out or the run has ended, and ticks only while it is still
        // running.
        for (int ticks = 0; window->BatchRunning() && ticks < 1000; ++ticks) {
            QTRY_VERIFY(!waiting() || !window->BatchRunning());
            if (window->BatchRunning())
                tick();
        }
    }

    // After a click that starts a paced run, checks the default 1500 ms interval, then moves the
    // timer a day away so only explicit tick() calls advance the run. A stopped run (timer
    // inactive) or an already pushed timer is left alone.
    void clickCommand8()
    {
        QTest::mouseClick(command8, Qt::LeftButton);
        if (timer5->isActive() && timer5->interval() != farAway) {
            QCOMPARE(timer5->interval(), 1500);
            timer5->setInterval(farAway);
        }
    }

    // One day in milliseconds: 24 * 3600 * 1000 = 86,400,000, which fits in an int.
    static constexpr int farAway = 24 * 3600 * 1000;
    void tick() { window->batch()->tick(); }
    // True while the window's lookup has a request out; tests wait on it before the next tick.
    bool waiting() const { return window->findChild<NumberLookup*>()->busy(); }

    // Column 1 holds each row's number, so this gives the numbers in the order their answers were
    // added.
    QStringList lookedUpNumbers() const
    {
        QStringList numbers;
        for (int row = 0; row < results()->rowCount(); ++row)
            numbers.append(results()->cell(row, 1));
        return numbers;
    }

    // The state during a run: the list and two buttons are disabled.
    bool locked() const
    {
        return !list->isEnabled() && !find<QPushButton>("Command2")->isEnabled() &&
               !find<QPushButton>("Command6")->isEnabled();
    }

    // The full state after a run ends or is refused: start label, timer stopped, not running, step
    // back at -1, and the list and buttons usable again.
    bool idle() const
    {
        return command8->text() == QStringLiteral("开始查询") && !timer5->isActive() &&
               !window->BatchRunning() && window->BatchStep() == -1 && list->isEnabled() &&
               find<QPushButton>("Command2")->isEnabled() &&
               find<QPushButton>("Command6")->isEnabled();
    }
};

} // namespace

class TestBatchLookup : public QObject {
    Q_OBJECT
private slots:
    void emptyListIsRefused();
    void runWalksTheListAndFinishes_data();
    void runWalksTheListAndFinishes();
    void stopDuringAWaitingLookupKeepsItsRow();
    void tickWaitsForTheLookupOut();
    void restartWhileALookupWaitsQueuesTheNext();
    void clearedTableRestartsIds();
    void progressShowsDoneOverTotal();
    void lateAnswerOfAStoppedRunDoesNotCountInTheNext();
    void deadServiceStopsTheRun_data();
    void deadServiceStopsTheRun();
    void entriesWithoutANumberDoNotHideADeadService();
    void anAnswerResetsTheSilentCount();
};

// With no entries, a click shows one information box, repeats its text in the status line and
// starts nothing.
void TestBatchLookup::emptyListIsRefused()
{
    BatchFixture f;
    f.clickCommand8();
    QCOMPARE(f.platform.shown.size(), 1);
    QCOMPARE(f.platform.shown[0].kind, QStringLiteral("notify"));
    QCOMPARE(f.platform.shown[0].text, QStringLiteral("请先导入手机号码后在进行批量查询!"));
    QCOMPARE(f.platform.shown[0].title, QStringLiteral("提示"));
    QVERIFY(f.platform.shown[0].icon == Platform::Icon::Information);
    QCOMPARE(f.status(), QStringLiteral("请先导入手机号码后在进行批量查询!"));
    QVERIFY(f.idle());
}

// lookupsAtStart is the number of rows right after the click. ticksToFinish counts every tick,
// including the last one that ends the run.
void TestBatchLookup::runWalksTheListAndFinishes_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("lookupsAtStart");
    QTest::addColumn<int>("ticksToFinish");
    QTest::addColumn<QStringList>("lookedUp");

    // No selection: the click asks entry 0 at once. Tick 1 returns to entry 0 without asking,
    // ticks 2 and 3 ask entries 1 and 2, and tick 4 ends the run with 3 requests.
    QTest::newRow("no selection") << threeNumbers << -1 << 1 << 4 << threeNumbers;
    // With one entry, ticksToFinish of 1 skips the loop, and the single tick ends the run.
    QTest::newRow("one entry") << QStringList{"13800138000"} << -1 << 1 << 1
                               << QStringList{"13800138000"};
    // A selection inside the list asks nothing at the click; the ticks then start from the top.
    QTest::newRow("middle entry selected: from the top again")
        << threeNumbers << 1 << 0 << 4 << threeNumbers;
    QTest::newRow("first entry selected: it is still looked up")
        << threeNumbers << 0 << 0 << 4 << threeNumbers;
    // As after a finished run: a start there would end at once having looked nothing up.
    QTest::newRow("last entry selected: from the first at once")
        << threeNumbers << 2 << 1 << 4 << threeNumbers;
}

// Each tick before the last must leave the run going, with BatchStep equal to the tick count minus
// one. Requests must equal the numbers looked up, so no number goes out twice, and the list ends
// on its last entry.
void TestBatchLookup::runWalksTheListAndFinishes()
{
    QFETCH(QStringList, numbers);
    QFETCH(int, selected);
    QFETCH(int, lookupsAtStart);
    QFETCH(int, ticksToFinish);
    QFETCH(QStringList, lookedUp);

    BatchFixture f;
    f.list->setEntries(numbers);
    f.list->setCurrentRow(selected);
    f.clickCommand8();

    QCOMPARE(f.command8->text(), QStringLiteral("停止查询"));
    QVERIFY(f.locked());
    QVERIFY(f.timer5->isActive());
    QVERIFY(f.window->BatchRunning());
    // Retried, because the answer comes back asynchronously from the loopback server.
    QTRY_COMPARE(f.results()->rowCount(), lookupsAtStart);
    if (lookupsAtStart == 0)
        QCOMPARE(f.status(), QStringLiteral("开始批量查询.."));

    for (int tick = 1; tick < ticksToFinish; ++tick) {
        f.tick();
        QVERIFY2(f.window->BatchRunning(), qPrintable(QString::number(tick)));
        QTRY_VERIFY(!f.waiting());
        QCOMPARE(f.window->BatchStep(), tick - 1);
    }
    f.tick();
    QVERIFY(f.idle());
    QCOMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
    QCOMPARE(f.lookedUpNumbers(), lookedUp);
    QCOMPARE(f.server.requests.size(), lookedUp.size());
    QCOMPARE(f.list->currentRow(), numbers.size() - 1);
}

// Hold keeps the first reply back until release(). Stopping meanwhile leaves the window idle on
// entry 0. The late answer still becomes row 1 with id "1" and its own status.
void TestBatchLookup::stopDuringAWaitingLookupKeepsItsRow()
{
    BatchFixture f;
    f.server.replies.push_back(
        {200, R"({"info":{"prov":"上海"}})", "application/json", PlaybackServer::Mode::Hold});
    f.list->setEntries(threeNumbers);
    f.clickCommand8();
    QTRY_COMPARE(f.server.heldCount(), 1);

    f.clickCommand8();
    QVERIFY(f.idle());
    QCOMPARE(f.status(), QStringLiteral("批量查询已停止.."));
    QCOMPARE(f.list->currentRow(), 0);

    f.server.release();
    QTRY_COMPARE(f.results()->rowCount(), 1);
    // The held reply carries only a province, so every other column after the number is empty.
    QCOMPARE(f.results()->row(0), (QStringList{"1", "13800138000", "上海", "", "", ""}));
    QCOMPARE(f.status(), QStringLiteral("13800138000 查询完毕.."));
    QVERIFY(f.idle());
}

// With every reply held, ticks change nothing while the first lookup is out: the step stays -1 and
// the selection stays on entry 0.
void TestBatchLookup::tickWaitsForTheLookupOut()
{
    BatchFixture f;
    f.server.fallback.mode = PlaybackServer::Mode::Hold;
    f.list->setEntries(threeNumbers);
    f.clickCommand8();
    QTRY_COMPARE(f.server.heldCount(), 1);

    for (int i = 0; i < 3; ++i)
        f.tick();
    QCOMPARE(f.window->BatchStep(), -1);
    QCOMPARE(f.list->currentRow(), 0);
    QVERIFY(f.window->BatchRunning());

    f.server.release();
    QTRY_COMPARE(f.results()->rowCount(), 1);
    // Once the first answer is in, the next tick asks entry 1. maxInFlight of 1 shows that no two
    // lookups were ever out at once.
    f.tick(); // selects entry 0 again: it was just asked, so nothing goes out
    f.tick();
    QTRY_COMPARE(f.server.heldCount(), 1);
    QCOMPARE(f.server.requests.size(), 2);
    QVERIFY(f.server.requests[1].target.contains("tel=13912345678&"));
    QCOMPARE(f.server.maxInFlight, 1);
    f.server.release();
    QTRY_COMPARE(f.results()->rowCount(), 2);
}

// Stop, confirm the "qk" action, append one number and start again. The checks expect the list to
// then hold only the appended number, so it is entry 0. It goes out only after the held lookup is
// answered.
void TestBatchLookup::restartWhileALookupWaitsQueuesTheNext()
{
    BatchFixture f;
    f.server.fallback.mode = PlaybackServer::Mode::Hold;
    f.list->setEntries(threeNumbers);
    f.clickCommand8();
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.clickCommand8(); // stop; the first lookup still waits

    // The queued true answers the confirmation that the action asks for.
    f.platform.askAnswers.push_back(true);
    f.action("qk")->trigger();
    f.list->append(QStringLiteral("15000000000"));
    f.clickCommand8(); // no selection: entry 0 is due at once, but one lookup is out

    // Still one request: the new run's first lookup waits behind the held one.
    QCOMPARE(f.server.requests.size(), 1);
    f.server.release();
    QTRY_COMPARE(f.results()->rowCount(), 1);
    QTRY_COMPARE(f.server.heldCount(), 1);
    QCOMPARE(f.server.requests.size(), 2);
    QCOMPARE(f.server.maxInFlight, 1);
    f.server.release();
    QTRY_COMPARE(f.results()->rowCount(), 2);
    QCOMPARE(f.lookedUpNumbers(), (QStringList{"13800138000", "15000000000"}));
}

// Clearing the results table mid-run makes the next row's id start again at 1.
void TestBatchLookup::clearedTableRestartsIds()
{
    BatchFixture f;
    f.list->setEntries(threeNumbers);
    f.clickCommand8();
    QTRY_COMPARE(f.results()->rowCount(), 1);
    // The first tick returns to entry 0 without asking; the second asks entry 1.
    f.tick();
    f.tick();
    QTRY_COMPARE(f.results()->rowCount(), 2);
    QCOMPARE(f.results()->cell(1, 0), QStringLiteral("2"));

    f.results()->clear();
    // This tick asks entry 2, whose row is now the only one, with id "1".
    f.tick();
    QTRY_COMPARE(f.results()->rowCount(), 1);
    QCOMPARE(f.results()->row(0).mid(0, 2), (QStringList{"1", "18612345678"}));
}

// The bar is hidden until a run starts and hidden again when the run ends.
void TestBatchLookup::progressShowsDoneOverTotal()
{
    BatchFixture f;
    auto* progress = f.find<QProgressBar>("batchProgress");
    QVERIFY(progress->isHidden());
    f.list->setEntries(threeNumbers);
    f.clickCommand8();
    QVERIFY(progress->isVisible());
    // After a second the rate and the time left follow the count.
    const auto count = [progress] { return progress->text().section(QStringLiteral(" · "), 0, 0); };
    QTRY_COMPARE(count(), QStringLiteral("1 / 3"));
    // A screen reader finds the same in the bar's value and its text.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(progress);
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("查询进度"));
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 1);
    QCOMPARE(bar->valueInterface()->maximumValue().toInt(), 3);
    QCOMPARE(bar->text(QAccessible::Description), progress->text());
    // Two ticks for the second row, since the first only returns to entry 0.
    f.tick();
    f.tick();
    QTRY_COMPARE(count(), QStringLiteral("2 / 3"));
    f.tick();
    QTRY_COMPARE(count(), QStringLiteral("3 / 3"));
    // The tick after the third answer ends the run.
    f.tick();
    QVERIFY(f.idle());
    QVERIFY(progress->isHidden());
}

// A run is stopped while its lookup is held, and a new run starts at once. The late answer adds a
// row but must not raise the new run's progress; only the new run's own lookup counts.
void TestBatchLookup::lateAnswerOfAStoppedRunDoesNotCountInTheNext()
{
    BatchFixture f;
    auto* progress = f.find<QProgressBar>("batchProgress");
    f.server.fallback.mode = PlaybackServer::Mode::Hold;
    f.list->setEntries(threeNumbers.mid(0, 2));
    f.clickCommand8();
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.clickCommand8(); // stop while the first lookup is out
    f.clickCommand8(); // a new run, which asks nothing while that lookup waits

    f.server.release();
    QTRY_COMPARE(f.results()->rowCount(), 1);
    // The row is kept, but it belongs to the stopped run.
    const auto count = [progress] { return progress->text().section(QStringLiteral(" · "), 0, 0); };
    QCOMPARE(count(), QStringLiteral("0 / 2"));
    f.tick();
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.server.release();
    QTRY_COMPARE(count(), QStringLiteral("1 / 2"));
}

// closedPort sends lookups to an address that refuses connections; otherwise the playback server
// misbehaves as mode says. A pace of 0 runs in slices without ticks. reason is the last line
// expected in the box.
void TestBatchLookup::deadServiceStopsTheRun_data()
{
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<PlaybackServer::Mode>("mode");
    QTest::addColumn<int>("pace");
    QTest::addColumn<QString>("reason");

    using Mode = PlaybackServer::Mode;
    QTest::newRow("closed port, paced") << true << Mode::Answer << 1500 << "无法连接查询服务器";
    QTest::newRow("closed port, fast") << true << Mode::Answer << 0 << "无法连接查询服务器";
    QTest::newRow("resets, fast") << false << Mode::Reset << 0 << "与查询服务器的连接中断";
    QTest::newRow("silent, paced") << false << Mode::Hang << 1500 << "查询服务器无应答";
}

// A dead service must not pass for a list of unknown numbers, nor fill the table with them.
void TestBatchLookup::deadServiceStopsTheRun()
{
    QFETCH(bool, closedPort);
    QFETCH(PlaybackServer::Mode, mode);
    QFETCH(int, pace);
    QFETCH(QString, reason);

    const QUrl refusing = PlaybackServer::refusingUrl();
    // Passes a 400 ms limit instead of the default 15 seconds.
    BatchFixture f(closedPort ? std::optional<QUrl>(refusing) : std::nullopt, pace,
                   std::chrono::milliseconds(400));
    f.server.fallback.mode = mode;
    QStringList numbers;
    // Each number is 138 followed by i padded to 8 digits, for example i = 7 gives 13800000007, so
    // all 200 are distinct 11-digit numbers.
    for (int i = 0; i < 200; ++i)
        numbers.append(QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')));
    f.list->setEntries(numbers);
    QString statusBehindTheBox;
    // Records the status while the box is up, to show that the status text is set only after the
    // box closes.
    f.platform.whileBoxShown = [&] { statusBehindTheBox = f.status(); };
    f.clickCommand8();
    if (pace > 0)
        f.tickToTheEnd();
    QTRY_VERIFY(f.idle());

    // The run stops after MaxSilentInARow unanswered lookups in a row. The following checks fix
    // that count at five: the first five numbers, each with four failure cells.
    QCOMPARE(f.results()->rowCount(), BatchLookup::MaxSilentInARow);
    QCOMPARE(f.lookedUpNumbers(), numbers.mid(0, 5));
    for (int row = 0; row < 5; ++row)
        QCOMPARE(f.results()->row(row).mid(2, 4), QStringList(4, QStringLiteral("查询失败")));
    QTRY_COMPARE(f.platform.shown.size(), 1);
    // The box first, its status twin once it is closed.
    QVERIFY(statusBehindTheBox != QStringLiteral("查询服务器没有应答，批量查询已停止.."));
    QCOMPARE(f.status(), QStringLiteral("查询服务器没有应答，批量查询已停止.."));
    // The box names the address the lookups went to: the refusing URL, or the playback server's
    // base.
    const QString address = closedPort ? refusing.toString() : f.server.baseUrl().toString();
    QCOMPARE(f.platform.shown[0].kind, QStringLiteral("notify"));
    QCOMPARE(f.platform.shown[0].text,
             QStringLiteral("连续 5 个号码没有得到查询服务器的应答，批量查询已停止。\n服务器：") +
                 address + QStringLiteral("\n原因：") + reason);
    QCOMPARE(f.platform.shown[0].title, QStringLiteral("提示"));
    QVERIFY(f.platform.shown[0].icon == Platform::Icon::Warning);
}

// An entry that holds no number is never sent, so it says nothing of the service: a list with
// junk between its numbers must still stop on a dead service.
void TestBatchLookup::entriesWithoutANumberDoNotHideADeadService()
{
    // Fifty groups of a number, a name and a landline, 150 entries in all. The numbers sit at rows
    // 0, 3, 6, 9 and 12, so the fifth failure lands on the 13th row. The junk entries still get
    // rows, but they do not count toward the five.
    BatchFixture f(PlaybackServer::refusingUrl(), 0, std::chrono::milliseconds(400));
    QStringList entries;
    for (int i = 0; i < 50; ++i)
        entries << QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')) << "张三"
                << "010-12345678";
    f.list->setEntries(entries);
    f.clickCommand8();
    QTRY_VERIFY(f.idle());
    // Five numbers asked, with the junk between them: the fifth number's row is the 13th.
    QCOMPARE(f.results()->rowCount(), 13);
    QTRY_COMPARE(f.platform.shown.size(), 1);
    QCOMPARE(f.status(), QStringLiteral("查询服务器没有应答，批量查询已停止.."));
}

void TestBatchLookup::anAnswerResetsTheSilentCount()
{
    BatchFixture f(std::nullopt, 0);
    QStringList numbers;
    for (int i = 0; i < 12; ++i)
        numbers.append(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')));
    // Four without an answer, one answer, four again, then answers: never five in a row.
    // By number, since Qt asks once more after a reset.
    const QStringList answered = {numbers[4], numbers[9], numbers[10], numbers[11]};
    const PlaybackServer::Reply found = f.server.fallback;
    // Decides on the newest request's target. The trailing "&" makes the match take the whole tel
    // value.
    f.server.responder = [&] {
        const QByteArray target = f.server.requests.last().target;
        for (const QString& number : answered)
            if (target.contains("tel=" + number.toLatin1() + "&"))
                return found;
        // An empty reply in Reset mode cuts the connection instead of answering.
        return PlaybackServer::Reply{200, {}, {}, PlaybackServer::Mode::Reset};
    };
    f.list->setEntries(numbers);
    f.clickCommand8();
    QTRY_VERIFY(f.idle());

    QCOMPARE(f.lookedUpNumbers(), numbers);
    QCOMPARE(f.results()->cell(4, 2), QStringLiteral("北京"));
    // Row 8 is the last of the second silent group; it still failed, yet the run went on.
    QCOMPARE(f.results()->cell(8, 2), QStringLiteral("查询失败"));
    QCOMPARE(f.results()->cell(9, 2), QStringLiteral("北京"));
    QCOMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
    QVERIFY(f.platform.shown.isEmpty());
}

QTEST_MAIN(TestBatchLookup)
#include "tst_batchlookup.moc"
