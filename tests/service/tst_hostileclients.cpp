// SPDX-License-Identifier: GPL-3.0-or-later
// Clients that would hold the service's memory or its connection slots: each is refused at a
// bound or closed to make room, while a normal client is served.
#include "support/LoopbackClient.h"
#include "support/ServiceProcess.h"

#include <QElapsedTimer>
#include <QTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SettleMs = 30000;
// Past the grace a connection gets at the cap; waited for, never measured.
constexpr int PastGraceMs = 1500;

const QByteArray ChunkedHead = "POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n";

// A plain socket whose receive buffer is kept small, for a client that stops reading.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval limit{15, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends what fits without waiting; false once the connection is gone.
    bool sendWhatFits(const QByteArray& bytes)
    {
        return m_connected &&
               (::send(m_fd, bytes.constData(), std::size_t(bytes.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 ||
                errno == EAGAIN);
    }

    // What comes until the server closes, or nothing more comes for 15 s.
    QByteArray readToEnd()
    {
        QByteArray got;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
            got.append(buffer, n);
        return got;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

double metric(LoopbackClient& client, const QByteArray& name)
{
    const LoopbackClient::Answer answer = client.request("GET", "/metrics");
    for (const QByteArray& line : answer.body.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return -1;
}

} // namespace

class TestHostileClients : public QObject {
    Q_OBJECT
private slots:
    void framingsWithoutEndAreRefusedAtTheBound_data();
    void framingsWithoutEndAreRefusedAtTheBound();
    void stalledClientsMakeRoomForANewOne_data();
    void stalledClientsMakeRoomForANewOne();
    void newcomersAreEvictedLast();
};

void TestHostileClients::framingsWithoutEndAreRefusedAtTheBound_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<char>("filler"); // repeated after `start`, far past what may be buffered

    QTest::newRow("chunk-size line") << ChunkedHead + "1" << '0';
    QTest::newRow("chunk extension") << ChunkedHead + "1;a=" << 'b';
    QTest::newRow("last chunk's extension") << ChunkedHead + "0;a=" << 'b';
    QTest::newRow("trailer field") << ChunkedHead + "0\r\nX-Trailer: " << 'b';
}

void TestHostileClients::framingsWithoutEndAreRefusedAtTheBound()
{
    QFETCH(QByteArray, start);
    QFETCH(char, filler);

    ServiceProcess service({"--threads", "1"});
    QVERIFY2(service.started(), service.errors().constData());
    LoopbackClient client(quint16(service.baseUrl().port()));
    // 256 KiB: ten times what a connection may hold unparsed, yet little enough for the socket
    // buffers, so the answer is read whole however the close goes.
    QVERIFY(client.send(start + QByteArray(256 * 1024, filler)));
    const LoopbackClient::Answer answer = client.readAnswer();
    QCOMPARE(answer.status, 413);
    QVERIFY(answer.closing);
    // The service goes on serving.
    LoopbackClient next(quint16(service.baseUrl().port()));
    QCOMPARE(next.request("GET", "/healthz").status, 200);
    QCOMPARE(service.stop(), 0);
}

void TestHostileClients::stalledClientsMakeRoomForANewOne_data()
{
    QTest::addColumn<QByteArray>("sent");    // by each stalled client, before it goes quiet
    QTest::addColumn<int>("pipelined");      // times `sent` is sent, never reading the answers
    QTest::addColumn<QByteArray>("stalled"); // the state it is closed in
    const QByteArray post = "POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n"
                            "Content-Length: 16000\r\n";

    QTest::newRow("connected, never a byte") << QByteArray() << 1 << QByteArray("head");
    QTest::newRow("part of a head") << QByteArray("GET /healthz HTTP/1.1\r\nHo") << 1
                                    << QByteArray("head");
    QTest::newRow("part of a body") << post + "\r\n" + QByteArray(100, 'b') << 1
                                    << QByteArray("body");
    QTest::newRow("body held back for 100 Continue")
        << post + "Expect: 100-continue\r\n\r\n" << 1 << QByteArray("body");
    QTest::newRow("answers never read") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                                        << 4000 << QByteArray("answer");
}

void TestHostileClients::stalledClientsMakeRoomForANewOne()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, pipelined);
    QFETCH(QByteArray, stalled);

    const int cap = 4;
    ServiceProcess service({"--quiet", "--threads", "1", "--max-connections",
                            QString::number(cap)});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < cap; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        for (int n = 0; n < pipelined; ++n)
            QVERIFY(clients.back()->sendWhatFits(sent));
    }

    // Waits at the cap, unread, until one of them has stalled past its grace; never turned away.
    LoopbackClient newcomer(port);
    const LoopbackClient::Answer answer = newcomer.request("GET", lookupTarget("13800138000"));
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.contains("北京"));

    const QByteArray evicted = "lumivo_http_connections_evicted_total{state=\"" + stalled + "\"}";
    QVERIFY(metric(newcomer, evicted) >= 1);
    QVERIFY(metric(newcomer, "lumivo_http_connections_waited_total") >= 1);
    if (stalled == "answer") // the answer it was being written is not counted as given
        QVERIFY(metric(newcomer,
                       "lumivo_http_requests_unanswered_total{endpoint=\"metrics\"}") >= 1);
    QCOMPARE(service.stop(), 0);
}

void TestHostileClients::newcomersAreEvictedLast()
{
    // Two slots: a head that stalls, and a client that has connected but not yet spoken. A third
    // client must push out the stalled head, not the quiet newcomer.
    ServiceProcess service({"--threads", "1", "--max-connections", "2"});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    LoopbackClient stalled(port);
    QVERIFY(stalled.send("GET /healthz HTTP/1.1\r\nHo"));
    QElapsedTimer since;
    since.start();
    QVERIFY(QTest::qWaitFor([&] { return since.elapsed() > PastGraceMs; }, SettleMs));

    RawClient quiet(port);
    LoopbackClient third(port);
    QCOMPARE(third.request("GET", lookupTarget("13800138000")).status, 200);
    QVERIFY(stalled.closedByServer());
    // The quiet one was kept: it speaks now and is answered.
    QVERIFY(quiet.sendWhatFits("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const QByteArray answer = quiet.readToEnd();
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    QCOMPARE(service.stop(), 0);
    const QByteArray log = service.errors();
    // Every request logged as answered was answered: the stalled head never had one.
    QCOMPARE(log.count("\"GET /healthz\" 200 "), 1);
    QVERIFY2(!log.contains("not answered"), log.constData());
}

QTEST_GUILESS_MAIN(TestHostileClients)
#include "tst_hostileclients.moc"
