// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MainWindowFixture.h"
#include "support/PlaybackServer.h"
#include "update/UpdateCheck.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

using Reply = PlaybackServer::Reply;
// Lets QTest::addColumn<Reply> and QFETCH carry a PlaybackServer::Reply through the data table,
// which stores each cell as a QVariant.
Q_DECLARE_METATYPE(PlaybackServer::Reply)

namespace {

using namespace std::chrono_literals;

// A window whose first Timer2 tick asks the loopback server for the version.
struct CheckFixture : ServerFirst, MainWindowFixture {
    // ServerFirst is listed before MainWindowFixture, and bases are built in that order, so server
    // already exists when its baseUrl() is read here. With refused set, the window is pointed at a
    // URL that refuses connections.
    explicit CheckFixture(bool refused = false)
        : MainWindowFixture(options(refused ? PlaybackServer::refusingUrl() : server.baseUrl()),
                            400ms, UpdateCheck::Runs)
    {
    }

    static AppOptions options(const QUrl& versionUrl)
    {
        AppOptions o;
        o.versionUrl = versionUrl;
        o.siteUrl = QUrl("https://studio.test/");
        return o;
    }

    bool buttonsEnabled() const
    {
        // True only when all three commands are enabled and Picture1 is hidden; a single disabled
        // button or a visible picture counts as still busy.
        return find<QPushButton>("Command2")->isEnabled() &&
               find<QPushButton>("Command6")->isEnabled() &&
               find<QPushButton>("Command8")->isEnabled() && !find<QWidget>("Picture1")->isVisible();
    }

    // Until the check has either freed the window or ended the program.
    bool settled() const { return buttonsEnabled() || platform.quitCount > 0; }
};

} // namespace

// Each data row answers the version request one way, then checks the message boxes, the status
// text, whether the program quit, and which page was opened.
class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    void answerDecides_data();
    void answerDecides();
    void requestOnTheWire();
};

void TestUpdateCheck::answerDecides_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<std::optional<bool>>("yes"); // the answer to the update question, if asked
    QTest::addColumn<QStringList>("shown");       // texts of the boxes, in order
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("opened");

    const QString waiting = QStringLiteral("检测更新中请稍等..");
    const QString failed = QStringLiteral("检测失败,请先使用当前版本");
    const std::optional<bool> unasked;
    // Wraps a JSON body in an HTTP 200 reply, so only the body varies between rows.
    auto answer = [](const char* json) { return Reply{200, json}; };

    QTest::newRow("current version")
        << answer(R"({"result":1,"info":{"version":"5.1","sid":"9","must":"0"}})") << false
        << unasked << QStringList{} << "当前软件为最新版本,欢迎使用Lumivo软件.." << false << "";
    QTest::newRow("older version, No, optional")
        << answer(R"({"result":1,"info":{"version":"5.0","sid":"9","must":"0"}})") << false
        << std::optional<bool>(false) << QStringList{"发现最新版本5.0，是否现在更新?"}
        << "欢迎使用Lumivo软件.." << false << "";
    // If the versions were compared as numbers, 5.10 would equal 5.1 and no question would appear;
    // this row expects the question, so "5.10" is not treated as current.
    QTest::newRow("5.10 is not 5.1")
        << answer(R"({"result":1,"info":{"version":"5.10","sid":"9","must":"0"}})") << false
        << std::optional<bool>(false) << QStringList{"发现最新版本5.10，是否现在更新?"}
        << "欢迎使用Lumivo软件.." << false << "";
    QTest::newRow("Yes opens the page and ends, even when optional")
        << answer(R"({"result":1,"info":{"version":"6.0","sid":"42","must":"0"}})") << false
        << std::optional<bool>(true) << QStringList{"发现最新版本6.0，是否现在更新?"} << waiting
        << true << "https://studio.test/index.php/Works/detail/sid/42";
    // Here "must" is the number 1 rather than the text "1"; answering No still ends the program.
    QTest::newRow("mandatory, No ends")
        << answer(R"({"result":1,"info":{"version":"6.0","sid":"42","must":1}})") << false
        << std::optional<bool>(false) << QStringList{"发现最新版本6.0，是否现在更新?"} << waiting
        << true << "";
    // Without "result" or "version" the question is still asked, and the version is simply left
    // out of its text.
    QTest::newRow("no result and no version still asks")
        << answer(R"({"info":{"sid":"1","must":"0"}})") << false << std::optional<bool>(false)
        << QStringList{"发现最新版本，是否现在更新?"} << "欢迎使用Lumivo软件.." << false << "";
    // A numeric 5.1 matches the running version just as the text "5.1" does.
    QTest::newRow("version as a number") << answer(R"({"result":1,"info":{"version":5.1}})")
                                         << false << unasked << QStringList{}
                                         << "当前软件为最新版本,欢迎使用Lumivo软件.." << false << "";
    // Every row that shows the failure box leaves the status at the waiting text and does not
    // quit.
    QTest::newRow("result number 0") << answer(R"({"result":0})") << false << unasked
                                     << QStringList{failed} << waiting << false << "";
    // A textual "0" fails the check even when an info block with a newer version is present.
    QTest::newRow("result text 0 with info")
        << answer(R"({"result":"0","info":{"version":"9.9"}})") << false << unasked
        << QStringList{failed} << waiting << false << "";
    QTest::newRow("no info") << answer(R"({"result":1})") << false << unasked
                             << QStringList{failed} << waiting << false << "";
    QTest::newRow("not JSON") << Reply{500, "<html>oops</html>", "text/html"} << false << unasked
                              << QStringList{failed} << waiting << false << "";
    QTest::newRow("JSON but not an object") << answer(R"(["5.1"])") << false << unasked
                                            << QStringList{failed} << waiting << false << "";
    // Qt calls these statuses errors; they are answers all the same, and their bodies count.
    QTest::newRow("HTTP 418, current version")
        << Reply{418, R"({"result":1,"info":{"version":"5.1","sid":"9","must":"0"}})"} << false
        << unasked << QStringList{} << "当前软件为最新版本,欢迎使用Lumivo软件.." << false << "";
    QTest::newRow("HTTP 400, result 0") << Reply{400, R"({"result":0})"} << false << unasked
                                        << QStringList{failed} << waiting << false << "";
    QTest::newRow("HTTP 407, older version")
        << Reply{407, R"({"result":1,"info":{"version":"5.0","sid":"9","must":"0"}})"} << false
        << std::optional<bool>(false) << QStringList{"发现最新版本5.0，是否现在更新?"}
        << "欢迎使用Lumivo软件.." << false << "";
    // The connection is refused, so the empty Reply is never sent.
    QTest::newRow("service down") << Reply{} << true << unasked << QStringList{failed} << waiting
                                  << false << "";
    // Hang mode never replies, so this row passes only if the check gives up by itself.
    QTest::newRow("service never answers") << Reply{200, {}, {}, PlaybackServer::Mode::Hang}
                                           << false << unasked << QStringList{failed} << waiting
                                           << false << "";
}

void TestUpdateCheck::answerDecides()
{
    QFETCH(Reply, reply);
    QFETCH(bool, refused);
    QFETCH(std::optional<bool>, yes);
    QFETCH(QStringList, shown);
    QFETCH(QString, status);
    QFETCH(bool, ended);
    QFETCH(QString, opened);

    CheckFixture f(refused);
    // The reply is set before any event loop runs, so it is in place when the first Timer2 tick
    // sends the request.
    f.server.fallback = reply;
    if (yes)
        f.platform.askAnswers.push_back(*yes);
    // QTRY_VERIFY keeps processing events until the window is freed or the program quits, or until
    // its default timeout expires.
    QTRY_VERIFY(f.settled());

    QCOMPARE(f.platform.shownTexts(), shown);
    for (const ScriptedPlatform::Shown& box : f.platform.shown) {
        QCOMPARE(box.title, QStringLiteral("提示"));
        QVERIFY(box.icon == Platform::Icon::Information);
    }
    QCOMPARE(f.status(), status);
    QCOMPARE(f.platform.quitCount, ended ? 1 : 0);
    // The buttons must come back exactly when the program did not end.
    QCOMPARE(f.buttonsEnabled(), !ended);
    QCOMPARE(f.platform.openedUrls,
             opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
    // Timer2 must be stopped afterwards, so the check is not sent a second time.
    QVERIFY(!f.find<QTimer>("Timer2")->isActive());
    QCOMPARE(f.platform.unscripted, 0);
}

void TestUpdateCheck::requestOnTheWire()
{
    CheckFixture f;
    // A current-version answer means no question is asked, so no scripted answer is needed.
    f.server.fallback = {200, R"({"result":1,"info":{"version":"5.1"}})"};
    QTRY_VERIFY(f.settled());
    // Exactly one request is expected, sent as a form-encoded POST to the fixed path.
    QCOMPARE(f.server.requests.size(), 1);
    const PlaybackServer::Request& request = f.server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/index.php/Index/soft_version"));
    QCOMPARE(request.body, QByteArray("sn=qvtn"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
