// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/ConnectionTable.h"

#include <QTest>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using State = ConnectionTable::State;

namespace {

constexpr auto Grace = 1s;
const ConnectionTable::Clock::time_point Start{};

// Connections without sockets: closing one writes its name down, then runs what the table
// asks to run once it is closed.
class Connections {
public:
    explicit Connections(ConnectionTable& table) : m_table(table) {}

    std::uint64_t add(const std::string& name, ConnectionTable::Clock::time_point now)
    {
        return m_table.add(
            [this, name](std::function<void()> closed) {
                log.push_back(name);
                if (closed)
                    closed();
            },
            now);
    }

    std::vector<std::string> log;

private:
    ConnectionTable& m_table;
};

State stateOf(char letter)
{
    switch (letter) {
    case 'I':
        return State::Idle;
    case 'H':
        return State::Head;
    case 'B':
        return State::Body;
    case 'A':
        return State::Answer;
    default:
        return State::Busy;
    }
}

std::uint64_t evicted(const ConnectionTable& table, State state)
{
    return table.counts().evicted[std::size_t(state)];
}

} // namespace

class TestConnectionTable : public QObject {
    Q_OBJECT
private slots:
    void makeRoomAtTheCap_data();
    void makeRoomAtTheCap();
    void belowTheCapNothingIsClosed();
    void capIsAtLeastOne();
    void partialHeadGraceCountsFromItsLastChange();
    void bytesBuyTimeAtTheRate_data();
    void bytesBuyTimeAtTheRate();
    void nextStallSaysWhenToLookAgain();
    void leavingAFullTableSaysThereIsRoom();
    void evictOneRunsClosedAfterTheClose();
    void evictOneWithNothingEvictable();
    void evictedConnectionCannotBeAdopted();
    void closeIdleAtAStop();
    void countsFollowStates();
};

void TestConnectionTable::makeRoomAtTheCap_data()
{
    // Connection i is added, and put in its state, at Start + i * 100 ms; the table is full.
    // I idle, H head (a new connection, or part of a head), B body, X busy, A answer going out
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("sinceStartMs"); // when the new client comes
    QTest::addColumn<QString>("closed");   // the connection closed for it, "" for none

    QTest::newRow("idle before a stalled head") << "HI" << 60000 << "c1";
    QTest::newRow("oldest idle first") << "IHIX" << 60000 << "c0";
    QTest::newRow("stalled head, oldest first") << "XHH" << 1300 << "c1";
    QTest::newRow("head just at its grace") << "HH" << 1000 << "c0";
    QTest::newRow("head within its grace") << "HH" << 999 << "";
    QTest::newRow("older head stalled, younger not") << "HH" << 1099 << "c0";
    QTest::newRow("slow body") << "XB" << 1100 << "c1";
    QTest::newRow("answer not read") << "XA" << 1100 << "c1";
    QTest::newRow("the one stalled longest, whatever its state") << "ABH" << 1250 << "c0";
    QTest::newRow("body within its grace") << "XB" << 1099 << "";
    QTest::newRow("busy never") << "XXX" << 3600000 << "";
}

void TestConnectionTable::makeRoomAtTheCap()
{
    QFETCH(QString, states);
    QFETCH(int, sinceStartMs);
    QFETCH(QString, closed);

    ConnectionTable table(Grace);
    table.setCap(std::size_t(states.size()));
    Connections connections(table);
    for (int i = 0; i < states.size(); ++i) {
        const auto at = Start + i * 100ms;
        const std::uint64_t id = connections.add({'c', char('0' + i)}, at);
        table.setState(id, stateOf(states[i].toLatin1()), at);
    }

    const bool room = table.makeRoom(Start + std::chrono::milliseconds(sinceStartMs));

    QCOMPARE(room, !closed.isEmpty());
    const std::vector<std::string> expected = closed.isEmpty()
                                                  ? std::vector<std::string>{}
                                                  : std::vector<std::string>{closed.toStdString()};
    QCOMPARE(connections.log, expected);
    const ConnectionTable::Counts counts = table.counts();
    QCOMPARE(counts.open, std::size_t(states.size()) - (room ? 1 : 0));
    // Counted under the state it stalled in, and nothing else counted.
    for (const char letter : {'I', 'H', 'B', 'X', 'A'}) {
        const bool it = room && states[closed.mid(1).toInt()] == QLatin1Char(letter);
        QCOMPARE(counts.evicted[std::size_t(stateOf(letter))], std::uint64_t(it ? 1 : 0));
    }
    QCOMPARE(counts.waited, std::uint64_t(0));
}

void TestConnectionTable::belowTheCapNothingIsClosed()
{
    ConnectionTable table(Grace);
    table.setCap(3);
    Connections connections(table);
    table.setState(connections.add("idle", Start), State::Idle, Start);
    connections.add("head", Start);

    QVERIFY(table.makeRoom(Start + 1h));
    QVERIFY(connections.log.empty());
    QCOMPARE(table.size(), std::size_t(2));
    QCOMPARE(evicted(table, State::Idle), std::uint64_t(0));
}

void TestConnectionTable::capIsAtLeastOne()
{
    ConnectionTable table(Grace);
    table.setCap(0);
    Connections connections(table);

    QVERIFY(table.makeRoom(Start));
    const std::uint64_t id = connections.add("first", Start);
    QVERIFY(!table.makeRoom(Start + Grace - 1ms)); // the first is still within its grace
    table.setState(id, State::Idle, Start);
    QVERIFY(table.makeRoom(Start));
    QCOMPARE(connections.log, std::vector<std::string>{"first"});
}

void TestConnectionTable::partialHeadGraceCountsFromItsLastChange()
{
    // A keep-alive connection that starts its next head only now is not overdue, however old.
    ConnectionTable table(Grace);
    table.setCap(1);
    Connections connections(table);
    const std::uint64_t id = connections.add("old", Start);
    table.setState(id, State::Busy, Start + 1ms);
    table.setState(id, State::Head, Start + 10s);

    QVERIFY(!table.makeRoom(Start + 10s + Grace - 1ms));
    QVERIFY(connections.log.empty());
    QVERIFY(table.makeRoom(Start + 10s + Grace));
    QCOMPARE(connections.log, std::vector<std::string>{"old"});
}

void TestConnectionTable::bytesBuyTimeAtTheRate_data()
{
    // At 1,000 bytes a second: "slow" entered its state at Start and has had `bytes` since;
    // "fresh" entered its head at Start + 300 ms and stalls at Start + 1.3 s.
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("nowMs");
    QTest::addColumn<QString>("closed");

    QTest::newRow("nothing earned: the older goes") << 0 << 1300 << "slow";
    QTest::newRow("a trickle earns a trickle") << 200 << 1300 << "slow";
    QTest::newRow("earned past the other") << 400 << 1300 << "fresh";
    QTest::newRow("earned, and nobody stalled yet") << 400 << 1299 << "";
    QTest::newRow("earned time runs out too") << 400 << 1400 << "fresh";
}

void TestConnectionTable::bytesBuyTimeAtTheRate()
{
    QFETCH(int, bytes);
    QFETCH(int, nowMs);
    QFETCH(QString, closed);

    ConnectionTable table(Grace, 1000);
    table.setCap(2);
    Connections connections(table);
    const std::uint64_t slow = connections.add("slow", Start);
    table.setState(slow, State::Body, Start);
    // In several reads, as a trickle comes.
    for (int sent = 0; sent < bytes; sent += 50)
        QVERIFY(table.progress(slow, 50));
    connections.add("fresh", Start + 300ms);

    const bool room = table.makeRoom(Start + std::chrono::milliseconds(nowMs));

    QCOMPARE(room, !closed.isEmpty());
    if (room)
        QCOMPARE(connections.log, std::vector<std::string>{closed.toStdString()});
}

void TestConnectionTable::nextStallSaysWhenToLookAgain()
{
    ConnectionTable table(Grace);
    table.setCap(3);
    Connections connections(table);
    QVERIFY(!table.nextStall()); // nothing that could stall
    const std::uint64_t busy = connections.add("busy", Start);
    table.setState(busy, State::Busy, Start);
    QVERIFY(!table.nextStall());
    connections.add("later", Start + 500ms);
    const std::uint64_t head = connections.add("head", Start + 200ms);
    QCOMPARE(table.nextStall(), std::optional(Start + 200ms + Grace));
    QVERIFY(!table.makeRoom(*table.nextStall() - 1ms));
    QVERIFY(table.progress(head, 8 * 1024)); // a second more at the rate it was given
    QCOMPARE(table.nextStall(), std::optional(Start + 500ms + Grace));
    table.setState(busy, State::Idle, Start + 2s);
    QVERIFY(table.nextStall() <= std::optional(Start)); // an idle one can go at once
}

void TestConnectionTable::leavingAFullTableSaysThereIsRoom()
{
    ConnectionTable table(Grace);
    table.setCap(2);
    int told = 0;
    table.setOnRoom([&told] { ++told; });
    Connections connections(table);
    const std::uint64_t a = connections.add("a", Start);
    const std::uint64_t b = connections.add("b", Start);
    QVERIFY(!table.remove(a));
    QCOMPARE(told, 1); // a waiting client can come in now
    QVERIFY(table.remove(b));
    QCOMPARE(told, 1); // the table was not full: nobody can have been waiting
}

void TestConnectionTable::evictOneRunsClosedAfterTheClose()
{
    // Out of descriptors the server evicts even below the cap, and accepts again only once the
    // evicted connection's descriptor is free.
    ConnectionTable table(Grace);
    Connections connections(table);
    table.setState(connections.add("busy", Start), State::Busy, Start);
    table.setState(connections.add("idle", Start), State::Idle, Start);
    connections.add("head", Start);

    QVERIFY(table.evictOne(Start, [&] { connections.log.push_back("closed"); }));
    QCOMPARE(connections.log, (std::vector<std::string>{"idle", "closed"}));
    QVERIFY(table.evictOne(Start + Grace, [&] { connections.log.push_back("closed"); }));
    QCOMPARE(connections.log, (std::vector<std::string>{"idle", "closed", "head", "closed"}));
    QCOMPARE(table.counts().open, std::size_t(1));
    QCOMPARE(evicted(table, State::Idle), std::uint64_t(1));
    QCOMPARE(evicted(table, State::Head), std::uint64_t(1));
}

void TestConnectionTable::evictOneWithNothingEvictable()
{
    ConnectionTable table(Grace);
    Connections connections(table);
    table.setState(connections.add("busy", Start), State::Busy, Start);
    connections.add("head", Start);
    bool closedRan = false;

    QVERIFY(!table.evictOne(Start + Grace - 1ms, [&] { closedRan = true; }));
    QVERIFY(!closedRan); // the server pauses and tries again instead
    QVERIFY(connections.log.empty());
    QCOMPARE(table.counts().waited, std::uint64_t(0)); // nobody was turned away
}

void TestConnectionTable::evictedConnectionCannotBeAdopted()
{
    // A TLS connection evicted while its session is on its way must not be served.
    ConnectionTable table(Grace);
    table.setCap(1);
    Connections connections(table);
    const std::uint64_t id = connections.add("greeting", Start);
    QVERIFY(table.makeRoom(Start + Grace));

    bool newOwnerClosed = false;
    QVERIFY(!table.setClose(id, [&](std::function<void()>) { newOwnerClosed = true; }));
    QVERIFY(!table.remove(id)); // already gone: does not report the table emptied twice
    QVERIFY(!table.setState(id, State::Idle, Start + Grace)); // its session must stop
    QVERIFY(!table.progress(id, 100));
    QCOMPARE(table.size(), std::size_t(0));
    QVERIFY(table.makeRoom(Start + Grace));
    QVERIFY(!newOwnerClosed);
}

void TestConnectionTable::closeIdleAtAStop()
{
    ConnectionTable table(Grace);
    Connections connections(table);
    const std::uint64_t idle1 = connections.add("idle1", Start);
    table.setState(idle1, State::Idle, Start);
    const std::uint64_t head = connections.add("head", Start);
    const std::uint64_t busy = connections.add("busy", Start);
    table.setState(busy, State::Busy, Start);
    const std::uint64_t idle2 = connections.add("idle2", Start);
    table.setState(idle2, State::Idle, Start);

    table.closeIdle();

    QCOMPARE(connections.log, (std::vector<std::string>{"idle1", "idle2"}));
    // Closed, but counted until each has gone, so the stop waits for it.
    QCOMPARE(table.size(), std::size_t(4));
    QCOMPARE(table.busy(), std::size_t(2));
    // Swept once: an eviction does not close them again.
    QVERIFY(!table.evictOne(Start));
    QCOMPARE(connections.log.size(), std::size_t(2));
    QCOMPARE(evicted(table, State::Idle), std::uint64_t(0));

    QVERIFY(!table.remove(idle1));
    QVERIFY(!table.remove(idle2));
    QVERIFY(!table.remove(head));
    QVERIFY(table.remove(busy)); // the last one: the stop can end
    QCOMPARE(table.size(), std::size_t(0));
}

void TestConnectionTable::countsFollowStates()
{
    ConnectionTable table(Grace);
    Connections connections(table);
    const std::uint64_t a = connections.add("a", Start);
    const std::uint64_t b = connections.add("b", Start);
    QCOMPARE(table.size(), std::size_t(2));
    QCOMPARE(table.busy(), std::size_t(2)); // both start with a head to read

    table.setState(a, State::Idle, Start);
    QCOMPARE(table.busy(), std::size_t(1));
    table.setState(b, State::Busy, Start);
    table.setState(b, State::Busy, Start);
    QCOMPARE(table.busy(), std::size_t(1));
    table.setState(a, State::Head, Start);
    QCOMPARE(table.busy(), std::size_t(2));

    QVERIFY(!table.remove(a));
    const ConnectionTable::Counts counts = table.counts();
    QCOMPARE(counts.open, std::size_t(1));
    QCOMPARE(counts.busy, std::size_t(1));
    QVERIFY(table.remove(b));
    QCOMPARE(table.counts().open, std::size_t(0));
    QCOMPARE(table.counts().busy, std::size_t(0));
}

QTEST_GUILESS_MAIN(TestConnectionTable)
#include "tst_connectiontable.moc"
