// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbers/NumberListBox.h"
#include "tables/ResultTableModel.h"
#include "numbers/ResultTableView.h"
#include "support/LoopbackClient.h"
#include "support/MainWindowFixture.h"
#include "support/ServiceProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs in `folder` so that relative names such as ca.key resolve there. The result is true only if
// openssl finished within 30 s with exit code 0; a missing binary never finishes, so the result is
// false.
bool openssl(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// The Content-Length of 7 matches the seven bytes of "sn=qvtn".
const QByteArray VersionRequest = "POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n"
                                  "Content-Length: 7\r\n\r\nsn=qvtn";

// A blocking TLS client on plain OpenSSL, which shows exactly how the server ends a connection:
// with close_notify, without it, or not at all.
class TlsClient {
public:
    // If the TCP connect fails, the constructor returns with no SSL object and `ready()` stays
    // false.
    TlsClient(int port, const QString& caFile)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A server that never closes fails the test instead of hanging it.
        const timeval limit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        // The server's chain is checked against `caFile` alone, and SSL_VERIFY_PEER makes the
        // handshake fail if that chain does not lead to it.
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_context, caFile.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        // SSL_connect returns 1 only when the handshake has completed.
        m_ready = SSL_connect(m_ssl) == 1;
    }
    // `m_fd` is -1 after `drop`, so the socket is not closed twice.
    ~TlsClient()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool ready() const { return m_ready; }
    // True only when a single SSL_write takes the whole buffer.
    bool send(const QByteArray& bytes)
    {
        return SSL_write(m_ssl, bytes.constData(), int(bytes.size())) == int(bytes.size());
    }
    // One answer on a connection that stays open: its head and Content-Length bytes of body.
    QByteArray readAnswer()
    {
        // Each call reads one record's worth and returns false once the stream ends or fails,
        // which stops the read.
        return readWholeAnswer([this](QByteArray& answer) {
            char chunk[4096];
            const int got = SSL_read(m_ssl, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            answer.append(chunk, got);
            return true;
        });
    }
    // Everything until the TLS stream ends; `end` is SSL_ERROR_ZERO_RETURN after a close_notify.
    QByteArray readToEnd(int& end)
    {
        QByteArray all;
        char chunk[4096];
        int got;
        while ((got = SSL_read(m_ssl, chunk, sizeof chunk)) > 0)
            all.append(chunk, got);
        // Applied to the last, non-positive return: SSL_ERROR_ZERO_RETURN after a close_notify,
        // another code for a bare TCP close or the 30 s timeout.
        end = SSL_get_error(m_ssl, got);
        return all;
    }
    // Sends the client's own close_notify. 0 means it was sent, and 1 means both sides have now
    // closed.
    bool answerCloseNotify() { return SSL_shutdown(m_ssl) >= 0; }
    // True once the server has closed the TCP connection; false if it is still open after 30 s.
    bool serverClosed()
    {
        char byte;
        // Reads the raw socket after TLS has ended: 0 is an orderly close, while -1 follows the 30
        // s receive timeout.
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }
    // Leaves without close_notify: a plain FIN, or a reset.
    void drop(bool reset)
    {
        if (reset) {
            // Linger on with a zero timeout makes close() send a reset instead of a FIN.
            const linger now{1, 0};
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    // Set only by a completed handshake; stays false if the connect failed.
    bool m_ready = false;
};

} // namespace

// A private CA, a service certificate it signed for 127.0.0.1, and lumivo-service on HTTPS.
class TestHttps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lookupTrustsThePrivateCa_data();
    void lookupTrustsThePrivateCa();
    void closedExchangesEndWithCloseNotify_data();
    void closedExchangesEndWithCloseNotify();
    void idleClientsAreLeftWithCloseNotify_data();
    void idleClientsAreLeftWithCloseNotify();
    void logsHandshakeFailuresButNotClientsLeaving();
    void stalledHandshakesDoNotKeepClientsOut_data();
    void stalledHandshakesDoNotKeepClientsOut();
    void silentClientsCostLittleMemory();

private:
    // Holds the CA and service keys for the whole run. `m_service` is the shared HTTPS service
    // that tests without their own use.
    QTemporaryDir m_folder;
    std::unique_ptr<ServiceProcess> m_service;
};

void TestHttps::initTestCase()
{
    std::signal(SIGPIPE, SIG_IGN); // a write to a connection the server closed fails, not kills
    const QString f = m_folder.path();
    // A self-signed CA valid for two days. -nodes leaves the key unencrypted, so no passphrase is
    // needed.
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     "/CN=Lumivo Test CA", "-keyout", "ca.key", "-out", "ca.pem"},
                    f));
    QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                     "service.key", "-out", "service.csr"},
                    f));
    QFile extensions(m_folder.filePath("san.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    extensions.close();
    // Signs the service request with the CA. -CAcreateserial creates the serial file on this first
    // signing.
    QVERIFY(openssl({"x509", "-req", "-in", "service.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "service.pem"},
                    f));
    m_service = std::make_unique<ServiceProcess>(
        QStringList{"--quiet", "--tls-cert", m_folder.filePath("service.pem"), "--tls-key",
                    m_folder.filePath("service.key")});
    QVERIFY2(m_service->started(), m_service->errors().constData());
    // The https scheme shows that the service took up the certificate and key.
    QCOMPARE(m_service->baseUrl().scheme(), QStringLiteral("https"));
}

void TestHttps::lookupTrustsThePrivateCa_data()
{
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("status");

    QTest::newRow("with --ca-file") << true << QStringList{"北京", "北京", "中国移动"}
                                    << QStringLiteral("13800138000 查询完毕..");
    // Four copies of the failure text; only the first three are compared.
    QTest::newRow("without: the certificate is refused")
        << false << QStringList(4, "查询失败")
        << QStringLiteral("13800138000 查询失败：查询服务器的证书不受信任..");
}

void TestHttps::lookupTrustsThePrivateCa()
{
    QFETCH(bool, withCa);
    QFETCH(QStringList, cells);
    QFETCH(QString, status);

    AppOptions options;
    options.lookupUrl = m_service->baseUrl();
    // Only this row hands the private CA to the application.
    if (withCa)
        options.caFile = m_folder.filePath("ca.pem");
    MainWindowFixture f(options);
    f.ready();
    f.find<NumberListBox>("List1")->setEntries({"13800138000"});
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);

    ResultTableModel* results = f.results();
    // The lookup runs asynchronously, so this waits up to 20 s for its one row.
    QTRY_COMPARE_WITH_TIMEOUT(results->rowCount(), 1, 20000);
    // Columns 2 to 4 hold the province, city and carrier, or the failure text.
    QCOMPARE(results->row(0).mid(2, 3), cells.mid(0, 3));
    // Column 5 is filled in whether the lookup succeeds or fails.
    QCOMPARE(results->cell(0, 5).isEmpty(), false);
    QCOMPARE(f.status(), status);
}

void TestHttps::closedExchangesEndWithCloseNotify_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<bool>("clientAnswers");

    // Inserts Connection: close straight after the Host line of the shared request.
    const QByteArray closing =
        QByteArray(VersionRequest).replace("Host: x\r\n", "Host: x\r\nConnection: close\r\n");
    QTest::newRow("Connection: close") << closing << QByteArray("HTTP/1.1 200 OK") << true;
    QTest::newRow("HTTP/1.0") << QByteArray(VersionRequest).replace("HTTP/1.1", "HTTP/1.0")
                              << QByteArray("HTTP/1.0 200 OK") << true;
    QTest::newRow("malformed request")
        << QByteArray("GARBAGE\r\n\r\n") << QByteArray("HTTP/1.1 400 Bad Request") << true;
    // The server must close the TCP connection even when the client never sends its close_notify.
    QTest::newRow("client never answers the close_notify")
        << closing << QByteArray("HTTP/1.1 200 OK") << false;
}

void TestHttps::closedExchangesEndWithCloseNotify()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(bool, clientAnswers);

    TlsClient client(m_service->baseUrl().port(), m_folder.filePath("ca.pem"));
    QVERIFY(client.ready());
    QVERIFY(client.send(request));
    int end = 0;
    // Reads until the server's close_notify, so `end` can show how the stream ended.
    const QByteArray answer = client.readToEnd(end);
    QVERIFY2(answer.startsWith(statusLine + "\r\n"), answer.constData());
    QCOMPARE(end, SSL_ERROR_ZERO_RETURN); // a close_notify, not a truncated stream
    if (clientAnswers)
        QVERIFY(client.answerCloseNotify());
    // After the close_notify, the TCP connection itself must close within the 30 s receive limit.
    QVERIFY(client.serverClosed());
}

void TestHttps::idleClientsAreLeftWithCloseNotify_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("quiet past the read time") << false;
    QTest::newRow("the service stops") << true;
}

void TestHttps::idleClientsAreLeftWithCloseNotify()
{
    QFETCH(bool, stop);

    // A service of its own, so the SIGTERM row does not stop the shared one.
    ServiceProcess service({"--quiet", "--tls-cert", m_folder.filePath("service.pem"),
                            "--tls-key", m_folder.filePath("service.key")});
    QVERIFY2(service.started(), service.errors().constData());
    TlsClient client(service.baseUrl().port(), m_folder.filePath("ca.pem"));
    QVERIFY(client.ready());
    QVERIFY(client.send(VersionRequest));
    // `readAnswer` stops after the body and leaves the keep-alive connection open.
    QVERIFY(client.readAnswer().startsWith("HTTP/1.1 200 OK\r\n"));
    // Kept alive and then silent: the server ends it, and says so in TLS.
    if (stop)
        QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    int end = 0;
    // Nothing but the close_notify may follow. In the idle row, the server's read timeout must end
    // the connection within the client's 30 s limit.
    QVERIFY(client.readToEnd(end).isEmpty());
    QCOMPARE(end, SSL_ERROR_ZERO_RETURN);
    QVERIFY(client.answerCloseNotify());
    QVERIFY(client.serverClosed());
    // A SIGTERM must still lead to a clean exit, with status 0.
    if (stop)
        QCOMPARE(service.waitForExit(), 0);
}

void TestHttps::logsHandshakeFailuresButNotClientsLeaving()
{
    // One thread, so the connections are served in the order they are made.
    ServiceProcess service({"--threads", "1", "--tls-cert", m_folder.filePath("service.pem"),
                            "--tls-key", m_folder.filePath("service.key")});
    QVERIFY2(service.started(), service.errors().constData());
    const int port = service.baseUrl().port();
    const QString ca = m_folder.filePath("ca.pem");

    // A keep-alive connection left with a FIN, then one left with a reset.
    for (const bool reset : {false, true}) {
        // Both connections finish a full exchange before being dropped: the first with a FIN, the
        // second with a reset. Neither may be logged as a failure.
        TlsClient client(port, ca);
        QVERIFY(client.ready());
        QVERIFY(client.send(VersionRequest));
        QVERIFY(client.readAnswer().startsWith("HTTP/1.1 200 OK\r\n"));
        client.drop(reset);
    }
    QTcpSocket probe; // connected and gone before any handshake, as a load balancer checks
    probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(probe.waitForConnected(10000));
    probe.disconnectFromHost();
    {
        // An HTTP/1.0 exchange that ends with both close_notify messages, so it is a clean close.
        TlsClient client(port, ca);
        QVERIFY(client.ready());
        QVERIFY(client.send(QByteArray(VersionRequest).replace("HTTP/1.1", "HTTP/1.0")));
        int end = 0;
        // Only the ending matters here; the answer itself is not checked.
        client.readToEnd(end);
        QVERIFY(client.answerCloseNotify());
        QVERIFY(client.serverClosed());
    }
    QTcpSocket plain; // plain HTTP to the TLS port: a real handshake failure
    plain.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(plain.waitForConnected(10000));
    plain.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The server may already have closed the socket; otherwise this waits up to 30 s for the
    // close.
    QVERIFY(plain.state() == QAbstractSocket::UnconnectedState || plain.waitForDisconnected(30000));

    QCOMPARE(service.stop(), 0);
    const QByteArray log = service.errors();
    // Exactly one failure line, from the plain-HTTP client. The FIN, the reset and the probe leave
    // no line.
    QVERIFY2(log.count(" failed: ") == 1 && log.contains("127.0.0.1 handshake failed: "),
             log.constData());
}

void TestHttps::stalledHandshakesDoNotKeepClientsOut_data()
{
    QTest::addColumn<QByteArray>("sent"); // by each stalled client, before it goes quiet

    QTest::newRow("connected and silent") << QByteArray();
    QTest::newRow("one byte of a handshake") << QByteArray("\x16", 1);
}

void TestHttps::stalledHandshakesDoNotKeepClientsOut()
{
    QFETCH(QByteArray, sent);

    // Every slot is taken by a stalled socket before the newcomer arrives.
    const int cap = 10;
    ServiceProcess service({"--quiet", "--max-connections", QString::number(cap), "--tls-cert",
                            m_folder.filePath("service.pem"), "--tls-key",
                            m_folder.filePath("service.key")});
    QVERIFY2(service.started(), service.errors().constData());
    const int port = service.baseUrl().port();
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < cap; ++i) {
        stalled.push_back(std::make_unique<QTcpSocket>());
        stalled.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(stalled.back()->waitForConnected(10000));
        if (!sent.isEmpty()) {
            stalled.back()->write(sent);
            QVERIFY(stalled.back()->waitForBytesWritten(10000));
        }
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    // Waits 1.5 s after the last connection so that each stalled socket is past its grace.
    QTRY_VERIFY_WITH_TIMEOUT(sinceLast.elapsed() > 1500, 30000);

    // Until the grace is over a newcomer may be closed at once; then one must make room for it.
    std::unique_ptr<TlsClient> newcomer;
    QByteArray answer;
    // Each attempt makes a new TlsClient, replacing the last one. `answer` holds whatever the
    // latest attempt read.
    const bool served = QTest::qWaitFor(
        [&] {
            newcomer = std::make_unique<TlsClient>(port, m_folder.filePath("ca.pem"));
            if (newcomer->ready() && newcomer->send(VersionRequest))
                answer = newcomer->readAnswer();
            return answer.startsWith("HTTP/1.1 200 OK\r\n");
        },
        30000);
    QVERIFY2(served, answer.constData());
    // Reads the metrics over the same connection that got the 200.
    QVERIFY(newcomer->send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    const QByteArray metrics = newcomer->readAnswer();
    // The surrounding newlines require the value to be exactly 1: one stalled pre-handshake
    // connection was evicted, counted under "head".
    QVERIFY2(
        metrics.contains("\nlumivo_http_connections_evicted_total{state=\"head\"} 1\n"),
        metrics.constData());
    QCOMPARE(service.stop(), 0);
}

// Resident kilobytes of a process, from /proc.
qint64 residentKb(qint64 pid)
{
    // A line such as "VmRSS:    12345 kB" gives 12345. The result is -1 when the file cannot be
    // read or has no VmRSS line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void TestHttps::silentClientsCostLittleMemory()
{
    ServiceProcess service({"--quiet", "--threads", "1", "--tls-cert",
                            m_folder.filePath("service.pem"), "--tls-key",
                            m_folder.filePath("service.key")});
    QVERIFY2(service.started(), service.errors().constData());
    const int port = service.baseUrl().port();
    // A single kept-alive connection, used only to read the metrics.
    TlsClient watcher(port, m_folder.filePath("ca.pem"));
    QVERIFY(watcher.ready());
    const auto open = [&watcher] {
        if (!watcher.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"))
            return -1;
        const QByteArray text = watcher.readAnswer();
        // The leading newline and trailing space match only this metric's own line, at the start
        // of a line.
        const QByteArray key = "\nlumivo_http_open_connections ";
        const qsizetype at = text.indexOf(key);
        return at < 0 ? -1 : text.mid(at + key.size()).split('\n').first().toInt();
    };
    // At this point only the watcher is connected.
    QCOMPARE(open(), 1);
    const qint64 before = residentKb(service.pid());
    QVERIFY(before > 0);

    // Connected to the TLS port, never a byte sent: each used to get a whole SSL stream.
    const int silent = 400;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < silent; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY(clients.back()->waitForConnected(10000));
    }
    // Waits until the server counts all 400 silent sockets plus the watcher.
    QTRY_COMPARE_WITH_TIMEOUT(open(), silent + 1, 30000);
    const qint64 grown = residentKb(service.pid()) - before;
    qInfo("%lld KiB more for %d silent connections", grown, silent);
    // The limit is an average of under 16 KiB per connection, for example 6,400 KiB for 400.
    QVERIFY2(grown < silent * 16,
             qPrintable(QStringLiteral("%1 KiB for %2 silent connections").arg(grown).arg(silent)));
    // Closes the silent sockets before the service stops.
    clients.clear();
    QCOMPARE(service.stop(), 0);
}

// A full application object, since MainWindowFixture builds widgets.
QTEST_MAIN(TestHttps)
#include "tst_https.moc"
