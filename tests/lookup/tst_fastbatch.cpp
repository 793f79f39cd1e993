// SPDX-License-Identifier: GPL-3.0-or-later
#include "answers/LookupService.h"
#include "app/DirectLookupChannel.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "digest/LookupToken.h"
#include "lookup/BatchLookup.h"
#include "lookup/HttpLookupChannel.h"
#include "lookup/LookupAnswer.h"
#include "net/HttpClient.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "service/EmbeddedService.h"
#include "support/FailureText.h"
#include "support/MainWindowFixture.h"
#include "support/PlaybackServer.h"
#include "support/TestFiles.h"
#include "tables/ResultTableModel.h"

#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The same three distinct numbers that the paced tests use.
const QStringList threeNumbers = {"13800138000", "13912345678", "18612345678"};

// The program's own service with its real data, reachable over loopback HTTP and in-process.
struct OwnService {
    EmbeddedService service{NumberDataFiles::defaultDirectory()};
    QUrl base = service.start();
    std::unique_ptr<DirectLookupChannel> direct = DirectLookupChannel::into(service);
};

// A ready window; `direct` makes its batches look up in-process, as the program does by default.
struct FastFixture : MainWindowFixture {
    NumberListBox* list = find<NumberListBox>("List1");
    QPushButton* command8 = find<QPushButton>("Command8");

    // When a channel is given, the window uses it for batch lookups, set up before ready().
    FastFixture(AppOptions options, LookupChannel* direct = nullptr)
        : MainWindowFixture(std::move(options))
    {
        if (direct)
            window->useDirectLookup(*direct);
        ready();
    }

    // Options that send lookups to base. An unset pace lets the program choose.
    static AppOptions remote(const QUrl& base, std::optional<int> pace)
    {
        AppOptions o;
        o.lookupUrl = base;
        o.pace = pace;
        return o;
    }

    // Every result row as a list of cells, so two windows can be compared whole.
    QList<QStringList> rows() const
    {
        QList<QStringList> all;
        for (int row = 0; row < results()->rowCount(); ++row)
            all.append(results()->row(row));
        return all;
    }

    // Starts a run and waits for its end.
    void run()
    {
        QTest::mouseClick(command8, Qt::LeftButton);
        QVERIFY(window->BatchRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!window->BatchRunning(), 60000);
    }

    bool idle() const
    {
        return command8->text() == QStringLiteral("开始查询") &&
               !find<QTimer>("Timer5")->isActive() && !window->BatchRunning() &&
               window->BatchStep() == -1 && list->isEnabled() &&
               find<QPushButton>("Command2")->isEnabled() &&
               find<QPushButton>("Command6")->isEnabled();
    }
};

// 13000000000 + i * 7919, computed in 64 bits because the start exceeds int. For example, i = 1
// gives 13000007919. The numbers stay distinct and 11 digits long even for 600000 of them.
QStringList manyNumbers(int count)
{
    QStringList numbers;
    for (int i = 0; i < count; ++i)
        numbers.append(QString::number(13000000000LL + i * 7919LL));
    return numbers;
}

} // namespace

class TestFastBatch : public QObject {
    Q_OBJECT
private slots:
    void paceFollowsTheServiceAndTheOption_data();
    void paceFollowsTheServiceAndTheOption();
    void fastRunLooksUpWhatAPacedRunDoes_data();
    void fastRunLooksUpWhatAPacedRunDoes();
    void directAndHttpGiveTheSameRows();
    void directAndHttpGiveTheSameWholeRow_data();
    void directAndHttpGiveTheSameWholeRow();
    void stopTakesEffectAtOnce();
    void entriesAddedDuringARunAreLookedUp();
    void progressFormat_data();
    void progressFormat();
    void tableFollowsTheNewestRowUnlessScrolledAway();
    void windowStaysResponsiveWhileTheDataLoads();
};

// A remote service defaults to a 1500 ms pace, and the in-process service to 0. An explicit option
// wins in both cases. overHttp says whether the playback server should see the request.
void TestFastBatch::paceFollowsTheServiceAndTheOption_data()
{
    QTest::addColumn<bool>("ownService");
    QTest::addColumn<std::optional<int>>("option");
    QTest::addColumn<int>("pace");
    QTest::addColumn<bool>("overHttp");

    // With a remote service and no option, the pace is 1500, and the request goes to the playback
    // server over HTTP.
    QTest::newRow("remote service") << false << std::optional<int>() << 1500 << true;
    QTest::newRow("remote service, --pace 0") << false << std::optional<int>(0) << 0 << true;
    QTest::newRow("remote service, --pace 200") << false << std::optional<int>(200) << 200 << true;
    // With the window's own service and no option, the pace is 0 and the lookup stays in-process,
    // so the playback server sees no request.
    QTest::newRow("own service") << true << std::optional<int>() << 0 << false;
    QTest::newRow("own service, --pace 0") << true << std::optional<int>(0) << 0 << false;
    // A paced run asks over loopback HTTP, exactly as it asks a remote service.
    QTest::newRow("own service, --pace 1500") << true << std::optional<int>(1500) << 1500 << true;
}

// The playback server and the real data place the number differently, so the province column shows
// which path answered.
void TestFastBatch::paceFollowsTheServiceAndTheOption()
{
    QFETCH(bool, ownService);
    QFETCH(std::optional<int>, option);
    QFETCH(int, pace);
    QFETCH(bool, overHttp);

    PlaybackServer server;
    server.fallback = {200, R"({"info":{"prov":"上海","city":"上海","ptype":"中国移动"}})"};
    OwnService own;
    FastFixture f(FastFixture::remote(server.baseUrl(), option),
                  ownService ? own.direct.get() : nullptr);
    QCOMPARE(f.window->batch()->pace(), pace);
    // The timer interval is only checked for a paced run.
    if (pace > 0)
        QCOMPARE(f.find<QTimer>("Timer5")->interval(), pace);

    f.list->setEntries({QStringLiteral("13800138000")});
    QTest::mouseClick(f.command8, Qt::LeftButton);
    QTRY_COMPARE(f.results()->rowCount(), 1);
    // The playback server answers 上海 for any number; the real data places 138 0013 in 北京.
    QCOMPARE(server.requests.size(), overHttp ? 1 : 0);
    QCOMPARE(f.results()->cell(0, ResultTableModel::Province),
             overHttp ? QStringLiteral("上海") : QStringLiteral("北京"));
}

// The same selection cases as the paced test, plus a number listed twice, which must be looked up
// twice.
void TestFastBatch::fastRunLooksUpWhatAPacedRunDoes_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("lookedUp");

    QTest::newRow("no selection") << threeNumbers << -1 << threeNumbers;
    QTest::newRow("one entry") << QStringList{"13800138000"} << -1 << QStringList{"13800138000"};
    QTest::newRow("middle entry selected: from the top again") << threeNumbers << 1 << threeNumbers;
    QTest::newRow("first entry selected: it is still looked up")
        << threeNumbers << 0 << threeNumbers;
    QTest::newRow("last entry selected: from the first") << threeNumbers << 2 << threeNumbers;
    QTest::newRow("the same number twice") << QStringList{"13800138000", "13800138000"} << -1
                                           << QStringList{"13800138000", "13800138000"};
}

// Each case runs twice, once over HTTP and once in-process, each time in a fresh window. Ids must
// count 1..n, and the list must end on its last entry.
void TestFastBatch::fastRunLooksUpWhatAPacedRunDoes()
{
    QFETCH(QStringList, numbers);
    QFETCH(int, selected);
    QFETCH(QStringList, lookedUp);

    // Over HTTP, each answer comes later than its slice; in-process, at once.
    PlaybackServer server;
    server.fallback = {200, R"({"info":{"prov":"北京","city":"北京","ptype":"中国移动"}})"};
    OwnService own;
    for (LookupChannel* direct :
         {static_cast<LookupChannel*>(nullptr), static_cast<LookupChannel*>(own.direct.get())}) {
        FastFixture f(FastFixture::remote(server.baseUrl(), 0), direct);
        f.list->setEntries(numbers);
        f.list->setCurrentRow(selected);
        f.run();
        QVERIFY(f.idle());
        QCOMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
        QStringList asked;
        // Each row's id must equal its position plus one, so ids are neither skipped nor repeated.
        for (int row = 0; row < f.results()->rowCount(); ++row) {
            asked.append(f.results()->cell(row, ResultTableModel::Phone));
            QCOMPARE(f.results()->cell(row, ResultTableModel::Id), QString::number(row + 1));
        }
        QCOMPARE(asked, lookedUp);
        QCOMPARE(f.list->currentRow(), numbers.size() - 1);
        auto* progress = f.find<QProgressBar>("batchProgress");
        QVERIFY(progress->isHidden());
        // What a screen reader is told of the bar is where the run ended, not where it began.
        QCOMPARE(progress->accessibleDescription(), QStringLiteral("%1 / %1").arg(numbers.size()));
    }
}

// A fast HTTP run and an in-process run over the same 3030 entries must give identical rows. Spot
// checks then show the rows are not all alike.
void TestFastBatch::directAndHttpGiveTheSameRows()
{
    // Placed, carrier only, unknown segment, not a mobile number, text, blanks, too long; and
    // the same again after a few thousand, so that an in-process run makes its answers on both
    // cores.
    const QStringList odd = {
        "13800138000", "19912345678",    "16612345678",  "17350000000", "19000000000",
        "10012345678", "1380013800",     "138001380001", "备注",        " 13800138000",
        "1380013800a", "+8613800138000", "14012345678",  "19544900000", ""};
    // 15 odd entries, 3000 generated numbers, then the same 15 again: 3030 entries.
    const QStringList numbers = odd + manyNumbers(3000) + odd;
    OwnService own;
    QVERIFY(!own.base.isEmpty());
    // Pace 0 keeps the HTTP run from being paced. The direct window leaves its pace unset.
    FastFixture overHttp(FastFixture::remote(own.base, 0));
    FastFixture direct(FastFixture::remote(own.base, std::nullopt), own.direct.get());
    overHttp.list->setEntries(numbers);
    direct.list->setEntries(numbers);
    // The two runs go one after the other; each waits for its own end.
    overHttp.run();
    direct.run();

    const QList<QStringList> rows = direct.rows();
    QCOMPARE(rows.size(), numbers.size());
    QCOMPARE(overHttp.rows(), rows);
    // Not all alike: the data places some, knows only the carrier of others, refuses the rest.
    QCOMPARE(rows[0].mid(1, 4), (QStringList{"13800138000", "北京", "北京", "中国移动"}));
    QCOMPARE(rows[4].mid(1, 4), (QStringList{"19000000000", "查询失败", "查询失败", "中国电信"}));
    QCOMPARE(rows[5].mid(1, 5),
             (QStringList{"10012345678", "查询失败", "查询失败", "查询失败", "查询失败"}));
}

// The cells are province, city, card type, area code and zip. The wrong-token case signs a
// different number, so the whole row fails.
void TestFastBatch::directAndHttpGiveTheSameWholeRow_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("rightToken");
    // Province, city, card type, area code and zip code of the row.
    QTest::addColumn<QStringList>("cells");

    const QString failed = QStringLiteral("查询失败");
    const QStringList failedCells = {failed, failed, failed, "", ""};
    QTest::newRow("placed") << "13800138000" << true
                            << QStringList{"北京", "北京", "中国移动", "010", "100000"};
    QTest::newRow("placed, four-digit area code")
        << "13312345678" << true << QStringList{"贵州", "遵义", "中国电信", "0851", "563000"};
    QTest::newRow("autonomous region")
        << "13000690000" << true << QStringList{"广西", "南宁", "中国联通", "0771", "530000"};
    QTest::newRow("virtual carrier")
        << "16710000000" << true
        << QStringList{"北京", "北京", "中国联通虚拟运营商", "010", "100000"};
    QTest::newRow("192, placed by the older data")
        << "19212345678" << true << QStringList{"重庆", "重庆", "中国广电", "023", "400000"};
    QTest::newRow("unplaced, carrier known")
        << "19000000000" << true << QStringList{failed, failed, "中国电信", "", ""};
    QTest::newRow("unknown prefix") << "00000000000" << true << failedCells;
    QTest::newRow("fixed-line prefix") << "10000000000" << true << failedCells;
    QTest::newRow("too short") << "1380013800" << true << failedCells;
    QTest::newRow("not digits") << "1380013800a" << true << failedCells;
    QTest::newRow("text") << "备注" << true << failedCells;
    QTest::newRow("wrong token") << "13800138000" << false << failedCells;
}

// Asks one number through the HTTP channel and through the in-process channel with the same token.
// It then builds each whole row at one fixed time and requires them to be equal.
void TestFastBatch::directAndHttpGiveTheSameWholeRow()
{
    QFETCH(QString, number);
    QFETCH(bool, rightToken);
    QFETCH(QStringList, cells);

    OwnService own;
    QVERIFY(!own.base.isEmpty());
    QNetworkAccessManager network;
    HttpClient http(network, std::chrono::seconds(15));
    HttpLookupChannel overHttp(http);
    overHttp.setBaseUrl(own.base);
    // Signs this number, or, in the wrong-token case, a different one.
    const QString token = LookupToken::sign(rightToken ? number : QStringLiteral("13900139000"));
    std::optional<LookupChannel::Answer> httpAnswer, directAnswer;
    overHttp.ask(number, token, [&](const LookupChannel::Answer& a) { httpAnswer = a; });
    own.direct.get()->ask(number, token, [&](const LookupChannel::Answer& a) { directAnswer = a; });
    QTRY_VERIFY(httpAnswer && directAnswer);
    QVERIFY(httpAnswer->ok() && directAnswer->ok());
    QVERIFY((*directAnswer)->fields); // in-process, the answer is not written as JSON

    // A fixed time, so both rows are built against the same moment. The last check then shows the
    // update time comes from the data, not from this time.
    const QDateTime now(QDate(2024, 5, 6), QTime(7, 8, 9));
    const auto wholeRow = [&](const LookupChannel::Answer& answer) {
        const ResultRow row = LookupAnswer::rowFor(number, answer, now);
        return QStringList{row.number,     row.province, row.city,   row.cardType,
                           row.updateTime, row.areaCode, row.zipCode};
    };
    const QStringList direct = wholeRow(*directAnswer);
    QCOMPARE(wholeRow(*httpAnswer), direct);
    QCOMPARE(direct[0], number);
    // Compares every cell but index 4, the update time, which is checked on its own below.
    QCOMPARE((direct.mid(1, 3) + direct.mid(5, 2)), cells);
    // The data's time where the data knew the number, the failure mark where it did not.
    QCOMPARE(direct[4] == QStringLiteral("查询失败"), cells[2] == QStringLiteral("查询失败"));
    QVERIFY(!direct[4].isEmpty() && direct[4] != LookupAnswer::dateText(now));
}

// 200000 numbers keep the run going when the first rows appear. After the stop, no more rows may
// arrive, and the rows must be a prefix of the list in order.
void TestFastBatch::stopTakesEffectAtOnce()
{
    OwnService own;
    FastFixture f(FastFixture::remote(own.base, std::nullopt), own.direct.get());
    const QStringList numbers = manyNumbers(200000);
    f.list->setEntries(numbers);
    auto* progress = f.find<QProgressBar>("batchProgress");

    QTest::mouseClick(f.command8, Qt::LeftButton);
    QTRY_VERIFY(f.results()->rowCount() > 0);
    QVERIFY2(f.window->BatchRunning(), "the run ended before it could be stopped");
    // Progress counts exactly the rows added so far.
    QCOMPARE(progress->value(), f.results()->rowCount());

    QTest::mouseClick(f.command8, Qt::LeftButton);
    QVERIFY(f.idle());
    QCOMPARE(f.status(), QStringLiteral("批量查询已停止.."));
    const int rows = f.results()->rowCount();
    QVERIFY(rows < numbers.size());
    // Lets pending events run, so any answer made ahead but not yet added would show up as an
    // extra row.
    QTest::qWait(50);
    QCOMPARE(f.results()->rowCount(), rows);
    // One row per number asked, in list order; the list shows where the run got to.
    for (int row = 0; row < rows; ++row)
        QCOMPARE(f.results()->cell(row, ResultTableModel::Phone), numbers[row]);
    QCOMPARE(f.list->currentRow(), rows - 1);
}

// The window locks the list during a run, its model does not: an in-process run, which makes
// its answers ahead, still gives one row per entry as the list holds it when reached.
void TestFastBatch::entriesAddedDuringARunAreLookedUp()
{
    OwnService own;
    // Waits for the data first, so the run is not held by loading before the list changes.
    QTRY_VERIFY(own.direct->ready());
    FastFixture f(FastFixture::remote(own.base, std::nullopt), own.direct.get());
    QStringList numbers = manyNumbers(600000);
    f.list->setEntries(numbers);

    QTest::mouseClick(f.command8, Qt::LeftButton);
    QTRY_VERIFY(f.results()->rowCount() > 0);
    QVERIFY2(f.window->BatchRunning(), "the run ended before the list could change");
    const QStringList added = {"13800138000", QStringLiteral("备注"), "19212345678"};
    for (const QString& entry : added)
        f.list->append(entry);
    numbers += added;
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->BatchRunning(), 60000);

    QCOMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
    QCOMPARE(f.results()->rowCount(), numbers.size());
    for (int row = 0; row < numbers.size(); ++row)
        QCOMPARE(f.results()->cell(row, ResultTableModel::Phone), numbers[row]);
    // Index of the first appended entry: its three rows follow the generated numbers.
    const int first = int(numbers.size() - added.size());
    QCOMPARE(f.results()->cell(first, ResultTableModel::Province), QStringLiteral("北京"));
    QCOMPARE(f.results()->cell(first + 1, ResultTableModel::Province), QStringLiteral("查询失败"));
    QCOMPARE(f.results()->cell(first + 2, ResultTableModel::Province), QStringLiteral("重庆"));
}

// Below one elapsed second, or with nothing done, only the count shows. The rate is done divided
// by elapsed seconds. Time left is what remains divided by the rate; once hours show, the seconds
// are dropped.
void TestFastBatch::progressFormat_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("running");

    QTest::newRow("first second") << 5000LL << 100000LL << 999LL << "%v / %m" << true;
    QTest::newRow("nothing done yet") << 0LL << 10LL << 4000LL << "%v / %m" << true;
    // 8500 / 1.0 s gives 8,500 per second. (100000 - 8500) / 8500 = 10.76 s, which is shown as 11.
    QTest::newRow("fast") << 8500LL << 100000LL << 1000LL << "%v / %m · 8,500 个/秒 · 剩余 11 秒"
                          << true;
    // 999000 left at 1000 per second is 999 s, shown as 16 min 39 s.
    QTest::newRow("minutes left") << 1000LL << 1000000LL << 1000LL
                                  << "%v / %m · 1,000 个/秒 · 剩余 16 分 39 秒" << true;
    QTest::newRow("paced remote run")
        << 2LL << 10LL << 3000LL << "%v / %m · 0.7 个/秒 · 剩余 12 秒" << true;
    // 99998 / (2/3) per second = 149997 s, which is 41 h 39 min 57 s; the seconds are dropped.
    QTest::newRow("hours left") << 2LL << 100000LL << 3000LL
                                << "%v / %m · 0.7 个/秒 · 剩余 41 小时 39 分" << true;
    QTest::newRow("all done") << 10LL << 10LL << 2000LL << "%v / %m · 5.0 个/秒 · 剩余 0 秒"
                              << true;
    // Once the run has ended there is no time left to tell, finished or stopped.
    QTest::newRow("finished") << 10LL << 10LL << 2000LL << "%v / %m · 5.0 个/秒" << false;
    QTest::newRow("stopped") << 3LL << 10LL << 2000LL << "%v / %m · 1.5 个/秒" << false;
}

// progressFormat is static, so it is checked without a window.
void TestFastBatch::progressFormat()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, format);
    QFETCH(bool, running);
    QCOMPARE(BatchLookup::progressFormat(done, total, elapsedMs, running), format);
}

// 500 identical rows are added three times. At the bottom the view keeps up with new rows;
// scrolled up it stays put; back at the bottom it follows again.
void TestFastBatch::tableFollowsTheNewestRowUnlessScrolledAway()
{
    FastFixture f(AppOptions{});
    auto* view = f.find<ResultTableView>("ListView1");
    QScrollBar* bar = view->verticalScrollBar();
    QVector<ResultRow> rows(500, {"13800138000", "广东", "深圳", "中国移动", "2025/4/12"});

    f.results()->appendRows(rows);
    // Lets the view lay out the new rows so the scroll range grows before it is read.
    QApplication::processEvents();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(0); // the user scrolls up to read
    f.results()->appendRows(rows);
    QApplication::processEvents();
    QCOMPARE(bar->value(), 0);

    bar->setValue(bar->maximum()); // and back down: the table follows again
    f.results()->appendRows(rows);
    QApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(f.results()->rowCount(), 1500);
}

// An overrides file that is a pipe holds the data load until the test writes to it: a lookup
// asked meanwhile must wait without holding up the window, and be answered after.
void TestFastBatch::windowStaysResponsiveWhileTheDataLoads()
{
    // The program's own service with its data still loading: the test decides when it is in.
    LookupService service(nullptr, ServiceSettings{});
    std::promise<void> loaded;
    DirectLookupChannel channel(service, loaded.get_future().share());
    // A loopback port that the batch does not use here, since the in-process channel answers.
    FastFixture f(FastFixture::remote(QUrl(QStringLiteral("http://127.0.0.1:9")), std::nullopt),
                  &channel);
    f.list->setEntries({"19000000000", "13800138000"});
    QTest::mouseClick(f.command8, Qt::LeftButton);

    // The click has returned; the event loop still runs a timer while the lookup waits.
    QTimer beat;
    beat.setInterval(10);
    QSignalSpy beats(&beat, &QTimer::timeout);
    beat.start();
    // Two timer timeouts while the lookup waits show that the click did not block the event loop.
    QVERIFY(beats.wait());
    QVERIFY(beats.wait());
    QCOMPARE(f.results()->rowCount(), 0);
    QCOMPARE(f.status(), QStringLiteral("正在加载号码数据，请稍候.."));
    QVERIFY(f.window->BatchRunning());

    TestFiles folder;
    // Loads the default data plus an overrides file that places prefix 190. The default data
    // leaves 19000000000 unplaced with only its carrier known.
    auto data = NumberData::load(
        NumberDataFiles::files(NumberDataFiles::defaultDirectory(),
                               folder.write("overrides.tsv", "190\t广东\t深圳\t移动\n")));
    QVERIFY2(data, failureText(data));
    // Order matters: the data goes into the service, then the future is fulfilled, and only then
    // are the waiting lookups answered.
    service.setData(std::make_shared<const NumberData>(std::move(data->data)));
    loaded.set_value();
    channel.answerWaiting();

    QTRY_COMPARE(f.results()->rowCount(), 2);
    QCOMPARE(f.results()->row(0).mid(1, 4),
             (QStringList{"19000000000", "广东", "深圳", "中国移动"}));
    // The second number is placed by the base data, untouched by the override.
    QCOMPARE(f.results()->cell(1, 2), QStringLiteral("北京"));
    QTRY_COMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
}

QTEST_MAIN(TestFastBatch)
#include "tst_fastbatch.moc"
