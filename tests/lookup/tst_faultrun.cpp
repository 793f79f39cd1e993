#include "lookup/BatchLookup.h"
#include "lookup/NumberLookup.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableModel.h"
#include "numbers/ResultTableView.h"
#include "support/MainWindowFixture.h"
#include "support/PlaybackServer.h"

#include <QPushButton>
#include <QRandomGenerator>

using Reply = PlaybackServer::Reply;
using Mode = PlaybackServer::Mode;

namespace {

struct FaultFixture : ServerFirst, MainWindowFixture {
    FaultFixture() : MainWindowFixture(options(), std::chrono::milliseconds(300)) { ready(); }

    AppOptions options()
    {
        AppOptions o;
        o.lookupUrl = server.baseUrl();
        return o;
    }
};

// Every kind of misbehaviour the lookup must survive, and now and then a proper answer.
Reply randomReply(QRandomGenerator& random)
{
    const QByteArray found = R"({"info":{"prov":"北京","city":"北京","ptype":"中国移动","update_time":0}})";
    switch (random.bounded(8)) {
    case 0:
        return {200, found};
    case 1:
        return {500, found};
    case 2:
        return {500, "<html><body>Internal Server Error</body></html>", "text/html"};
    case 3: {
        QByteArray garbage(int(random.bounded(1, 600)), Qt::Uninitialized);
        for (char& byte : garbage)
            byte = char(random.bounded(256));
        return {200, garbage, "application/octet-stream"};
    }
    case 4:
        return {200, {}, {}, Mode::Reset};
    case 5:
        return {200, {}, {}, Mode::Hang};
    case 6:
        return {200, "{\"info\":{\"prov\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}}"};
    default:
        return {200, QByteArray()};
    }
}

} // namespace

class TestFaultRun : public QObject {
    Q_OBJECT
private slots:
    void everyNumberEndsWithExactlyOneRow();
};

void TestFaultRun::everyNumberEndsWithExactlyOneRow()
{
    FaultFixture f;
    QRandomGenerator random(20261212);
    f.server.responder = [&random] { return randomReply(random); };

    QStringList numbers;
    for (int i = 0; i < 200; ++i)
        numbers.append(QString::number(13800000000LL + i * 7919));
    auto* list = f.find<NumberListBox>("List1");
    list->setEntries(numbers);
    auto* lookup = f.window->findChild<NumberLookup*>();
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);
    f.find<QTimer>("Timer5")->setInterval(24 * 3600 * 1000); // the test sets the pace

    int ticks = 0;
    while (f.window->BatchRunning() && ticks < 1000) {
        // Now and then the service is not even listening.
        if (random.bounded(10) == 0)
            f.server.pause();
        else
            QVERIFY(f.server.resume());
        QTRY_VERIFY_WITH_TIMEOUT(!lookup->busy(), 10000);
        f.window->batch()->tick();
        ++ticks;
    }
    QTRY_VERIFY(!lookup->busy());

    QCOMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
    const ResultTableModel* results = f.find<ResultTableView>("ListView1")->results();
    QCOMPARE(results->rowCount(), 200);
    for (int row = 0; row < 200; ++row) {
        QCOMPARE(results->cell(row, 0), QString::number(row + 1));
        QCOMPARE(results->cell(row, 1), numbers[row]);
    }
}

QTEST_MAIN(TestFaultRun)
#include "tst_faultrun.moc"
