// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookup/BatchLookup.h"
#include "lookup/NumberLookup.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "support/PlaybackWindow.h"
#include "tables/ResultTableModel.h"

#include <QHash>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QUrlQuery>
#include <optional>

using Reply = PlaybackServer::Reply;
using Mode = PlaybackServer::Mode;

namespace {

struct FaultFixture : PlaybackWindow {
    // Short enough for the hung requests, long enough that a loopback answer on a busy machine
    // (a build, or a spreadsheet program converting beside it) is never cut off and shown as
    // failed, which would also count towards the stop after five lookups without an answer.
    FaultFixture() : PlaybackWindow({}, std::chrono::seconds(2)) { ready(); }
};

enum class Sent { Found, FoundWith500, Html500, Garbage, Reset, Hang, Oversized, Empty };

// Every kind of misbehaviour the lookup must survive, and now and then a proper answer.
// `answerOnly`: a kind that reaches the lookup as an answer, however odd.
Reply randomReply(QRandomGenerator& random, Sent& sent, bool answerOnly)
{
    const QByteArray found =
        R"({"info":{"prov":"北京","city":"北京","ptype":"中国移动","update_time":0}})";
    // An answer over 1 MiB, cut short or not UTF-8 is no answer: it counts towards the stop.
    static const Sent answering[] = {Sent::Found, Sent::FoundWith500, Sent::Html500, Sent::Garbage,
                                     Sent::Empty};
    sent =
        answerOnly ? answering[random.bounded(int(std::size(answering)))] : Sent(random.bounded(8));
    switch (sent) {
    case Sent::Found:
        return {200, found};
    case Sent::FoundWith500:
        return {500, found};
    case Sent::Html500:
        return {500, "<html><body>Internal Server Error</body></html>", "text/html"};
    case Sent::Garbage: {
        // Text that is no JSON; bytes that are not text fail as no answer, like a reset.
        QByteArray garbage(int(random.bounded(1, 600)), Qt::Uninitialized);
        for (char& byte : garbage)
            byte = char(random.bounded('a', 'z' + 1));
        return {200, garbage, "application/octet-stream"};
    }
    case Sent::Reset:
        return {200, {}, {}, Mode::Reset};
    case Sent::Hang:
        return {200, {}, {}, Mode::Hang};
    case Sent::Oversized:
        return {200, "{\"info\":{\"prov\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}}"};
    case Sent::Empty:
        break;
    }
    return {200, QByteArray()};
}

// Province, city, card type and time as the row should show them after `sent`; a number whose
// request never reached the server (not listening) has no entry and fails like a reset.
QStringList expectedCells(std::optional<Sent> sent)
{
    const QString failed = QStringLiteral("查询失败");
    if (!sent)
        return QStringList(4, failed);
    switch (*sent) {
    case Sent::Found:
    case Sent::FoundWith500: // any status with a body is an answer
        return {"北京", "北京", "中国移动", "1970/1/1 8:00:00"};
    case Sent::Html500:
    case Sent::Garbage: // not JSON: the number alone
        return QStringList(4, QString());
    case Sent::Reset:
    case Sent::Hang:      // cut off at the time limit
    case Sent::Oversized: // cut off past 1 MiB
    case Sent::Empty:
        break;
    }
    return QStringList(4, failed);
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
    // By number, the last reply sent: Qt asks once more after a reset, and that answer counts.
    QHash<QString, Sent> sent;
    QSet<int> kindsSent;
    // Five lookups in a row without an answer stop a run. The mix keeps that from happening,
    // so every number of the list must end with its row.
    auto* lookup = f.window->findChild<NumberLookup*>();
    int silentInARow = 0;
    int longestSilence = 0;
    QObject::connect(lookup, &NumberLookup::finished, [&](int, const QString& noAnswer, bool) {
        silentInARow = noAnswer.isEmpty() ? 0 : silentInARow + 1;
        longestSilence = std::max(longestSilence, silentInARow);
    });
    // With a margin of two: right after the service listens again, a lookup may still find it
    // refusing, or find a connection it closed while not listening.
    const auto mustAnswer = [&] { return silentInARow >= BatchLookup::MaxSilentInARow - 3; };
    f.server.responder = [&] {
        const QUrl target = QUrl::fromEncoded(f.server.requests.last().target);
        Sent kind = Sent::Empty;
        const Reply reply = randomReply(random, kind, mustAnswer());
        sent.insert(QUrlQuery(target).queryItemValue(QStringLiteral("tel")), kind);
        kindsSent.insert(int(kind));
        return reply;
    };

    QStringList numbers;
    for (int i = 0; i < 200; ++i)
        numbers.append(QString::number(13800000000LL + i * 7919));
    auto* list = f.find<NumberListBox>("List1");
    list->setEntries(numbers);
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);
    f.find<QTimer>("Timer5")->setInterval(24 * 3600 * 1000); // the test sets the pace

    int ticks = 0;
    while (f.window->BatchRunning() && ticks < 1000) {
        // Now and then the service is not even listening.
        if (random.bounded(10) == 0 && !mustAnswer())
            f.server.pause();
        else
            QVERIFY(f.server.resume());
        QTRY_VERIFY_WITH_TIMEOUT(!lookup->busy(), 10000);
        f.window->batch()->tick();
        ++ticks;
    }
    QTRY_VERIFY(!lookup->busy());

    QCOMPARE(f.status(), QStringLiteral("所有号码查询完毕.."));
    const ResultTableModel* results = f.results();
    QCOMPARE(results->rowCount(), 200);
    int unanswered = 0;
    for (int row = 0; row < 200; ++row) {
        QCOMPARE(results->cell(row, 0), QString::number(row + 1));
        const QString number = numbers[row];
        std::optional<Sent> reply;
        if (sent.contains(number)) {
            reply = sent.value(number);
        } else {
            ++unanswered;
        }
        // Whole rows as text, so a mismatch names its number.
        const QStringList cells{results->cell(row, 1), results->cell(row, 2), results->cell(row, 3),
                                results->cell(row, 4), results->cell(row, 5)};
        QCOMPARE(cells.join(" | "), (QStringList{number} + expectedCells(reply)).join(" | "));
    }
    // Every kind of reply went out, and some numbers found the service not listening. Which
    // kind is a number's last depends on Qt's retry after a reset, so it is counted as sent.
    QCOMPARE(kindsSent.size(), 8);
    QVERIFY(unanswered > 0);
    // Runs of silence below the limit went by without stopping the batch.
    QVERIFY2(longestSilence >= 2 && longestSilence < BatchLookup::MaxSilentInARow,
             qPrintable(QString::number(longestSilence)));
    QVERIFY(f.platform.shown.isEmpty());
}

QTEST_MAIN(TestFaultRun)
#include "tst_faultrun.moc"
