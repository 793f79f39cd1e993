// SPDX-License-Identifier: GPL-3.0-or-later
#include "answers/LookupService.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "service/EmbeddedService.h"
#include "service/Endpoints.h"
#include "support/FailureText.h"
#include "support/LoopbackClient.h"
#include "support/ServiceProcess.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QUrl checkPhone(const QUrl& base, const QString& tel, const QString& token)
{
    QUrl url = base;
    url.setPath(QStringLiteral("/index.php/Index/check_phone"));
    url.setQuery(QStringLiteral("tel=%1&token=%2").arg(tel, token));
    return url;
}

// Upper-case MD5 hex of the number followed by "qelbo", worked out apart from the program.
const QHash<QString, QString> tokens = {
    {"13800138000", "109EAEEB95C44D0336FD08902BBCF4D0"},
    {"13312345678", "EB12339AA8AC1D5866C351AC215BADCB"},
    {"13012345678", "22217B8F3CD97A78A9817B9459998342"},
    {"13000690000", "08CBB973DE15E1B64A70F9ADE90B5E90"},
    {"19949250000", "3C9E7C1F1EE2B7D5E993E68D39042621"},
    {"16710000000", "187D2FF2520BBA5306F26AB4409CA7F6"},
    {"19212345678", "E9DCCFF41A484B0C89DBD50C4AB99835"},
    {"00000000000", "39B3D70F37683CD7CD0F8CF71EDD0C92"},
    {"19712345678", "F4F38B8AD9A9157C7D4F78952EC31E0D"},
    {"19000000000", "EDE912B83850353AC14F8AFD197E0E39"},
    {"10000000000", "46F3E91AD397FF5F9EC4EC5855CDA474"},
    {"1380013800", "0472C15AABB9B47BFCDF6AEBA75F4DB0"},
    {"138001380001", "8BF8EF2DEADFA1484BDADF43590800C4"},
    {"1380013800a", "8C4AB2A93C10621EB74B2661DACE7CB8"},
    {"", "BAFCD3399A354FBD2F382136A3F1139E"},
};

QString tokenOf(const QString& tel)
{
    if (!tokens.contains(tel))
        qFatal("no token written down for %s", qPrintable(tel));
    return tokens.value(tel);
}

QUrl checkPhone(const QUrl& base, const QString& tel)
{
    return checkPhone(base, tel, tokenOf(tel));
}

QUrl softVersion(const QUrl& base)
{
    QUrl url = base;
    url.setPath(QStringLiteral("/index.php/Index/soft_version"));
    return url;
}

// Sends raw bytes and returns the status line of the answer.
QByteArray rawStatusLine(const QUrl& base, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(base.port()));
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    socket.waitForBytesWritten(5000);
    while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
    }
    return socket.readLine().trimmed();
}

// Reads one whole answer (head and Content-Length bytes of body) from a connection.
QByteArray readAnswer(QTcpSocket& socket)
{
    return readWholeAnswer([&socket](QByteArray& answer) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            return false;
        answer += socket.readAll();
        return true;
    });
}

// Sends raw bytes on a fresh connection and reads until the service closes it (bounded wait).
QByteArray exchangeUntilClosed(quint16 port, const QByteArray& request, bool* closed)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15000))
        answer += socket.readAll();
    answer += socket.readAll();
    *closed = socket.state() == QAbstractSocket::UnconnectedState;
    return answer;
}

// A build with AddressSanitizer: its runtime checks memory through a pipe of its own, so with
// every descriptor taken it reports faults that are not there and ends the process.
constexpr bool sanitizerNeedsDescriptors =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// A lookup on a connection kept open across the test: the service must keep answering it.
bool lookupAnswers(QTcpSocket& socket, const QByteArray& province)
{
    const QByteArray request =
        "GET " + checkPhone(QUrl(), "13800138000").toEncoded() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    socket.write(request);
    const QByteArray answer = readAnswer(socket);
    return answer.startsWith("HTTP/1.1 200 OK\r\n") &&
           answer.contains("\"prov\":\"" + province + "\"");
}

} // namespace

class TestLookupService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersFromTheData_data();
    void answersFromTheData();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void versionService_data();
    void versionService();
    void malformedRequestsDoNotTakeItDown_data();
    void malformedRequestsDoNotTakeItDown();
    void refusesAmbiguousRequests_data();
    void refusesAmbiguousRequests();
    void answersExpectContinue_data();
    void answersExpectContinue();
    void cutsOffAClientThatNeverReads();
    void servesPastTheConnectionCap_data();
    void servesPastTheConnectionCap();
    void logNamesTheClientBehindATrustedProxy_data();
    void logNamesTheClientBehindATrustedProxy();
    void acceptPauseIsLoggedOncePerShortage();
    void threadsWithoutDescriptorsToPollAreAStartError();
    void headAnswersWithoutABody_data();
    void headAnswersWithoutABody();
    void refusedHeadGetsNoBody_data();
    void refusedHeadGetsNoBody();
    void answersInTheRequestsVersion_data();
    void answersInTheRequestsVersion();
    void answersOnlyWhatItCanFrame_data();
    void answersOnlyWhatItCanFrame();
    void settingsFromTheCommandLine();
    void overridesFile_data();
    void overridesFile();
    void embeddedServiceReadsTheOverridesItIsGiven();
    void logsOneLinePerRequestUnlessQuiet();
    void keepsServingWhenNobodyReadsTheLog_data();
    void keepsServingWhenNobodyReadsTheLog();
    void escapesTargetsInTheLog();
    void refusalIsLoggedByItsRequestLine_data();
    void refusalIsLoggedByItsRequestLine();
    void listensOnIPv6Loopback();
    void badOptionsExitWithCode2_data();
    void badOptionsExitWithCode2();
    void versionOptionNamesTheProgram();
    void embeddedServiceWithoutDataStillAnswersVersions();
    void routesByPathMethodAndForm_data();
    void routesByPathMethodAndForm();

private:
    std::unique_ptr<ServiceProcess> m_service;
};

void TestLookupService::initTestCase()
{
    m_service = std::make_unique<ServiceProcess>(QStringList{"--quiet"});
    QVERIFY2(m_service->started(), m_service->errors().constData());
}

void TestLookupService::cleanupTestCase()
{
    QCOMPARE(m_service->stop(), 0); // SIGTERM ends it cleanly
    QVERIFY(m_service->errors().contains("lumivo-service: stopped"));
}

void TestLookupService::answersFromTheData_data()
{
    QTest::addColumn<QString>("tel");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<qint64>("updateTime");
    QTest::addColumn<QStringList>("codes"); // area code and zip code; none: both left out

    const qint64 libphonenumber = 1774520598, openData = 1744428084, phone2region = 1738339200;
    QTest::newRow("Beijing") << "13800138000" << QStringList{"北京", "北京", "中国移动"} << openData
                             << QStringList{"010", "100000"};
    QTest::newRow("Guizhou telecom") << "13312345678" << QStringList{"贵州", "遵义", "中国电信"}
                                     << openData << QStringList{"0851", "563000"};
    QTest::newRow("municipality") << "13012345678" << QStringList{"重庆", "重庆", "中国联通"}
                                  << openData << QStringList{"023", "400000"};
    QTest::newRow("autonomous region") << "13000690000" << QStringList{"广西", "南宁", "中国联通"}
                                       << libphonenumber << QStringList{"0771", "530000"};
    QTest::newRow("199 from the open data")
        << "19949250000" << QStringList{"河南", "安阳", "中国电信"} << openData
        << QStringList{"0372", "455000"};
    QTest::newRow("virtual carrier")
        << "16710000000" << QStringList{"北京", "北京", "中国联通虚拟运营商"} << openData
        << QStringList{"010", "100000"};
    QTest::newRow("192, placed by the older data")
        << "19212345678" << QStringList{"重庆", "重庆", "中国广电"} << phone2region
        << QStringList{"023", "400000"};
    QTest::newRow("unplaced, carrier known")
        << "19000000000" << QStringList{"", "", "中国电信"} << libphonenumber << QStringList();
    QTest::newRow("unknown prefix")
        << "00000000000" << QStringList{"", "", ""} << libphonenumber << QStringList();
    // libphonenumber's fixed-line data does not place numbers outside the mobile segments.
    QTest::newRow("fixed-line prefix 10")
        << "10000000000" << QStringList{"", "", ""} << libphonenumber << QStringList();
}

void TestLookupService::answersFromTheData()
{
    QFETCH(QString, tel);
    QFETCH(QStringList, answer);
    QFETCH(qint64, updateTime);

    const HttpResult result = httpGet(checkPhone(m_service->baseUrl(), tel));
    QCOMPARE(result.status, 200);
    const QJsonObject body = QJsonDocument::fromJson(result.body).object();
    QCOMPARE(body.value("code").toInt(), 200);
    const QJsonObject info = body.value("info").toObject();
    QCOMPARE((QStringList{info.value("prov").toString(), info.value("city").toString(),
                          info.value("ptype").toString()}),
             answer);
    QCOMPARE(info.value("update_time").toInteger(), updateTime);
    QFETCH(QStringList, codes);
    if (codes.isEmpty()) {
        QVERIFY(!info.contains("areacode") && !info.contains("zip"));
    } else {
        QCOMPARE(info.value("areacode").toString(), codes[0]);
        QCOMPARE(info.value("zip").toString(), codes[1]);
    }
}

void TestLookupService::refusesBadRequests_data()
{
    QTest::addColumn<QString>("tel");
    QTest::addColumn<QString>("token"); // empty: the right token for tel
    QTest::addColumn<int>("status");

    const QString right = tokenOf("13800138000");
    QTest::newRow("wrong token") << "13800138000"
                                 << "0123456789ABCDEF0123456789ABCDEF" << 403;
    QTest::newRow("lower-case token") << "13800138000" << right.toLower() << 403;
    QTest::newRow("token of another number") << "13800138001" << right << 403;
    QTest::newRow("10 digits") << "1380013800" << QString() << 400;
    QTest::newRow("12 digits") << "138001380001" << QString() << 400;
    QTest::newRow("letter") << "1380013800a" << QString() << 400;
    QTest::newRow("no tel") << QString() << QString() << 400;
}

void TestLookupService::refusesBadRequests()
{
    QFETCH(QString, tel);
    QFETCH(QString, token);
    QFETCH(int, status);

    if (token.isEmpty())
        token = tokenOf(tel);
    const HttpResult result = httpGet(checkPhone(m_service->baseUrl(), tel, token));
    QCOMPARE(result.status, status);
    const QJsonObject body = QJsonDocument::fromJson(result.body).object();
    QCOMPARE(body.value("code").toInt(), status);
    QVERIFY(body.value("info").toObject().value("prov").isNull());
    QVERIFY(!body.value("msg").toString().isEmpty());
}

void TestLookupService::versionService_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("known sn")
        << QByteArray("sn=qvtn")
        << QByteArray(R"({"result":1,"info":{"version":"5.1","sid":"lumivo","must":"0"}})");
    QTest::newRow("unknown sn") << QByteArray("sn=abcd") << QByteArray(R"({"result":0})");
    QTest::newRow("no sn") << QByteArray("x=1") << QByteArray(R"({"result":0})");
}

void TestLookupService::versionService()
{
    QFETCH(QByteArray, form);
    QFETCH(QByteArray, answer);

    const HttpResult result = httpPost(softVersion(m_service->baseUrl()), form);
    QCOMPARE(result.status, 200);
    QCOMPARE(result.body, answer);
}

void TestLookupService::malformedRequestsDoNotTakeItDown_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");

    QTest::newRow("garbage") << QByteArray("GARBAGE\r\n\r\n")
                             << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("header too large")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n")
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    QTest::newRow("body too large")
        << QByteArray("POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n"
                      "Content-Length: 1000000\r\n\r\n") +
               QByteArray(1000000, 'a')
        << QByteArray("HTTP/1.1 413 Payload Too Large");
    QTest::newRow("unknown path") << QByteArray("GET /admin HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << QByteArray("HTTP/1.1 404 Not Found");
}

void TestLookupService::malformedRequestsDoNotTakeItDown()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);

    QCOMPARE(rawStatusLine(m_service->baseUrl(), request), statusLine);
    const HttpResult after = httpGet(checkPhone(m_service->baseUrl(), "13800138000"));
    QCOMPARE(after.status, 200);
}

void TestLookupService::refusesAmbiguousRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");

    // Each body hides a second request; a server that misreads the framing answers it too.
    const QByteArray version = "POST /index.php/Index/soft_version HTTP/1.1\r\n";
    const QByteArray hidden = "GET /admin HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray bad = "HTTP/1.1 400 Bad Request";
    QTest::newRow("chunked, identity")
        << version + "Host: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + hidden << bad;
    QTest::newRow("xchunked") << version + "Host: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + hidden
                              << bad;
    QTest::newRow("chunked then identity on two lines")
        << version +
               "Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" +
               hidden
        << bad;
    QTest::newRow("chunked, chunked")
        << version + "Host: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + hidden << bad;
    QTest::newRow("chunked, gzip, chunked")
        << version + "Host: x\r\nTransfer-Encoding: chunked, gzip, chunked\r\n\r\n" + hidden << bad;
    QTest::newRow("CHUNKED, Chunked")
        << version + "Host: x\r\nTransfer-Encoding: CHUNKED, Chunked\r\n\r\n" + hidden << bad;
    QTest::newRow("chunked on two lines")
        << version + "Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
               hidden
        << bad;
    QTest::newRow("gzip, chunked")
        << version + "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + hidden << bad;
    QTest::newRow("two Host fields")
        << version + "Host: a\r\nHost: b\r\nContent-Length: 7\r\n\r\nsn=qvtn" + hidden << bad;
    QTest::newRow("gzip alone") << version + "Host: x\r\nTransfer-Encoding: gzip\r\n\r\n" + hidden
                                << bad;
    QTest::newRow("gzip with Content-Length")
        << version + "Host: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 7\r\n\r\nsn=qvtn" +
               hidden
        << bad;
    QTest::newRow("chunked with Content-Length")
        << version + "Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
               hidden
        << bad;
    QTest::newRow("HTTP/1.1 without Host")
        << "POST /index.php/Index/soft_version HTTP/1.1\r\nContent-Length: 7\r\n\r\nsn=qvtn" +
               hidden
        << bad;
    QTest::newRow("folded header line")
        << version + "Host: x\r\nX-Note: a\r\n Content-Length: 7\r\n\r\nsn=qvtn" + hidden << bad;
    QTest::newRow("folded with a tab")
        << version + "Host: x\r\nX-Note: a\r\n\tb\r\nContent-Length: 7\r\n\r\nsn=qvtn" + hidden
        << bad;
    QTest::newRow("header just over 8 KiB")
        << version + "Host: x\r\nX-Big: " + QByteArray(8200, 'a') + "\r\n\r\n" + hidden
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void TestLookupService::refusesAmbiguousRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);

    const quint16 port = quint16(m_service->baseUrl().port());
    QTcpSocket steady;
    steady.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(steady.waitForConnected(5000));
    QVERIFY(lookupAnswers(steady, "北京"));

    bool closed = false;
    const QByteArray answer = exchangeUntilClosed(port, request, &closed);
    QVERIFY2(answer.startsWith(statusLine + "\r\n"), answer.constData());
    QVERIFY2(answer.count("HTTP/1.") == 1,
             answer.constData()); // the hidden request went unanswered
    QVERIFY(closed);

    QVERIFY(lookupAnswers(steady, "北京"));
    const HttpResult after = httpGet(checkPhone(m_service->baseUrl(), "13800138000"));
    QCOMPARE(after.status, 200);
}

void TestLookupService::answersExpectContinue_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("firstAnswer");
    QTest::addColumn<QByteArray>("finalAnswer"); // after the body is sent; empty: none

    const QByteArray head = "POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n"
                            "Connection: close\r\n";
    QTest::newRow("100-continue") << head + "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n"
                                  << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
                                  << QByteArray("HTTP/1.1 200 OK\r\n");
    QTest::newRow("chunked with 100-continue")
        << head + "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << QByteArray("HTTP/1.1 200 OK\r\n");
    QTest::newRow("unknown expectation")
        << head + "Expect: something-else\r\nContent-Length: 7\r\n\r\n"
        << QByteArray("HTTP/1.1 417 Expectation Failed\r\n") << QByteArray();
}

void TestLookupService::answersExpectContinue()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, firstAnswer);
    QFETCH(QByteArray, finalAnswer);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_service->baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request); // the head alone: the body waits for the interim answer
    QByteArray answer;
    while (answer.size() < firstAnswer.size() && socket.waitForReadyRead(15000))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith(firstAnswer), answer.constData());
    if (finalAnswer.isEmpty())
        return;
    answer.remove(0, firstAnswer.size());
    socket.write(request.contains("chunked") ? QByteArray("7\r\nsn=qvtn\r\n0\r\n\r\n")
                                             : QByteArray("sn=qvtn"));
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15000))
        answer += socket.readAll();
    answer += socket.readAll();
    QVERIFY2(
        answer.startsWith(finalAnswer) &&
            answer.endsWith(
                "{\"result\":1,\"info\":{\"version\":\"5.1\",\"sid\":\"lumivo\",\"must\":\"0\"}}"),
        answer.constData());
    QCOMPARE(httpGet(checkPhone(m_service->baseUrl(), "13800138000")).status, 200);
}

void TestLookupService::cutsOffAClientThatNeverReads()
{
    const quint16 port = quint16(m_service->baseUrl().port());
    QTcpSocket steady;
    steady.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(steady.waitForConnected(5000));

    // Pipelined lookups whose answers it never takes in: the service's writes stall for good.
    QTcpSocket greedy;
    greedy.setReadBufferSize(4096);
    greedy.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(greedy.waitForConnected(5000));
    const QByteArray request =
        "GET " + checkPhone(QUrl(), "13800138000").toEncoded() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    greedy.write(request.repeated(200000));
    const QDeadlineTimer deadline(60000);
    while (greedy.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        greedy.waitForBytesWritten(1000);
        QVERIFY(lookupAnswers(steady, "北京"));
    }
    // The stalled write ran out of time and the service closed the connection.
    QCOMPARE(greedy.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(lookupAnswers(steady, "北京"));
}

void TestLookupService::servesPastTheConnectionCap_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("descriptorLimit"); // 0: the test's own
    QTest::addColumn<int>("idleConnections");

    QTest::newRow("--max-connections 8")
        << QStringList{"--quiet", "--max-connections", "8"} << 0 << 20;
    QTest::newRow("64 descriptors") << QStringList{"--quiet", "--threads", "2"} << 64 << 100;
}

void TestLookupService::servesPastTheConnectionCap()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, descriptorLimit);
    QFETCH(int, idleConnections);

    ServiceProcess service(arguments, [descriptorLimit] {
        if (descriptorLimit > 0) {
            const rlimit files{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    });
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());

    // The first has had its answer and waits with the connection kept open; the rest never speak.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < idleConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(idle.back()->waitForConnected(5000));
        if (i == 0)
            QVERIFY(lookupAnswers(*idle.back(), "北京"));
    }

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(lookupAnswers(client, "北京"));
    // The longest idle connection was closed to make room.
    QTcpSocket& oldest = *idle.front();
    QVERIFY(oldest.state() == QAbstractSocket::UnconnectedState ||
            oldest.waitForDisconnected(15000));
    QVERIFY(lookupAnswers(client, "北京"));
    QCOMPARE(service.stop(), 0);
}

void TestLookupService::logNamesTheClientBehindATrustedProxy_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArrayList>("forwardedFor"); // one X-Forwarded-For field each
    QTest::addColumn<QByteArray>("logged");

    const QStringList trusted{"--trusted-proxy", "127.0.0.1"};
    QTest::newRow("trusted: the address the proxy saw")
        << trusted << QByteArrayList{"203.0.113.7, 198.51.100.9"} << QByteArray("198.51.100.9");
    // The client wrote the first field itself; the proxy added the last.
    QTest::newRow("trusted, two fields")
        << trusted << QByteArrayList{"203.0.113.7", "198.51.100.9, 192.0.2.4"}
        << QByteArray("192.0.2.4");
    QTest::newRow("trusted, IPv6 client")
        << trusted << QByteArrayList{"2001:db8::5"} << QByteArray("2001:db8::5");
    QTest::newRow("trusted, no header") << trusted << QByteArrayList{} << QByteArray("127.0.0.1");
    QTest::newRow("trusted, not an address")
        << trusted << QByteArrayList{"unknown, evil.example"} << QByteArray("127.0.0.1");
    QTest::newRow("trusted as IPv4-mapped")
        << QStringList{"--trusted-proxy", "::ffff:127.0.0.1"} << QByteArrayList{"198.51.100.9"}
        << QByteArray("198.51.100.9");
    QTest::newRow("not trusted: the peer")
        << QStringList{"--trusted-proxy", "10.0.0.1"} << QByteArrayList{"198.51.100.9"}
        << QByteArray("127.0.0.1");
    QTest::newRow("no proxy trusted")
        << QStringList{} << QByteArrayList{"198.51.100.9"} << QByteArray("127.0.0.1");
}

void TestLookupService::logNamesTheClientBehindATrustedProxy()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, forwardedFor);
    QFETCH(QByteArray, logged);

    ServiceProcess service(arguments);
    QVERIFY2(service.started(), service.errors().constData());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    QByteArray request = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
    for (const QByteArray& field : forwardedFor)
        request += "X-Forwarded-For: " + field + "\r\n";
    socket.write(request + "\r\n");
    readAnswer(socket);
    QCOMPARE(service.stop(), 0);
    QVERIFY2(service.errors().contains("Z " + logged + " \"GET /healthz\" 200 "),
             service.errors().constData());
}

void TestLookupService::acceptPauseIsLoggedOncePerShortage()
{
    if (sanitizerNeedsDescriptors)
        QSKIP("the sanitizer's own checks need the descriptors this case takes away");
    // Too few descriptors for the connections it would take: every accept past them fails, and
    // each eviction frees one descriptor that the next client takes at once.
    ServiceProcess service({"--threads", "2", "--max-connections", "1000"}, [] {
        const rlimit files{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 80; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(clients.back()->waitForConnected(5000));
    }
    QVERIFY(service.waitForLog("accept paused"));
    // It goes on serving through the shortage.
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(lookupAnswers(client, "北京"));
    QCOMPARE(service.stop(), 0);
    // One shortage, one line; not one for every descriptor an eviction frees.
    const qsizetype lines = service.errors().count("accept paused");
    QVERIFY2(lines >= 1 && lines <= 3, qPrintable(QString::number(lines)));
}

void TestLookupService::threadsWithoutDescriptorsToPollAreAStartError()
{
    if (sanitizerNeedsDescriptors)
        QSKIP("the sanitizer's own checks need the descriptors this case takes away");
    // Each thread's poller needs descriptors; found missing at the first connection to a thread,
    // it ended the process with an uncaught exception.
    ServiceProcess service({"--threads", "32"}, [] {
        const rlimit files{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
    QVERIFY(!service.started());
    QCOMPARE(service.waitForExit(), 1);
    QVERIFY2(service.errors().contains("cannot listen on 127.0.0.1:0 (Too many open files)"),
             service.errors().constData());
}

void TestLookupService::headAnswersWithoutABody_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("statusLine");

    const QByteArray lookup = checkPhone(QUrl(), "13800138000").toEncoded();
    QTest::newRow("lookup") << lookup << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("bad number") << checkPhone(QUrl(), "1380013800").toEncoded()
                                << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("unknown path") << QByteArray("/admin") << QByteArray("HTTP/1.1 404 Not Found");
}

void TestLookupService::headAnswersWithoutABody()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, statusLine);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_service->baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray get = readAnswer(socket);
    const qsizetype getHead = get.indexOf("\r\n\r\n");
    QVERIFY2(get.startsWith(statusLine + "\r\n") && getHead > 0, get.constData());
    const QByteArray bodyLength = QByteArray::number(get.size() - getHead - 4);

    // A HEAD then a lookup on the same connection: a body after the HEAD's head would be read
    // as the start of the lookup's answer.
    socket.write("HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray head;
    while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(15000))
        head += socket.readAll();
    QVERIFY2(head.startsWith(statusLine + "\r\n") && head.endsWith("\r\n\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nContent-Length: " + bodyLength + "\r\n"), head.constData());
    QVERIFY(lookupAnswers(socket, "北京"));
}

void TestLookupService::refusedHeadGetsNoBody_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");

    const QByteArray head = "HEAD /healthz HTTP/1.1\r\n";
    const QByteArray bad = "HTTP/1.1 400 Bad Request";
    QTest::newRow("chunked, chunked")
        << head + "Host: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
        << bad;
    QTest::newRow("two Host fields") << head + "Host: a\r\nHost: b\r\n\r\n" << bad;
    QTest::newRow("folded line") << head + "Host: x\r\nX-Note: a\r\n b\r\n\r\n" << bad;
    QTest::newRow("bad field name") << head + "Host: x\r\nBad Name: a\r\n\r\n" << bad;
    QTest::newRow("body too large") << head + "Host: x\r\nContent-Length: 1000000\r\n\r\n"
                                    << QByteArray("HTTP/1.1 413 Payload Too Large");
    QTest::newRow("header too large, ended")
        << head + "Host: x\r\nX-Big: " + QByteArray(9000, 'a') + "\r\n\r\n"
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    QTest::newRow("header too large, never ended")
        << head + "Host: x\r\nX-Big: " + QByteArray(9000, 'a')
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    // The empty line let go before a request line does not hide that it is HEAD.
    QTest::newRow("after an empty line, header too large, never ended")
        << "\r\n" + head + "Host: x\r\nX-Big: " + QByteArray(9000, 'a')
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void TestLookupService::refusedHeadGetsNoBody()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);

    bool closed = false;
    const QByteArray answer =
        exchangeUntilClosed(quint16(m_service->baseUrl().port()), request, &closed);
    // The answer ends with its head: a body would be read as the start of the next answer.
    QVERIFY2(answer.startsWith(statusLine + "\r\n") && answer.endsWith("\r\n\r\n") &&
                 answer.count("\r\n\r\n") == 1,
             answer.constData());
    QVERIFY(closed);
}

void TestLookupService::answersInTheRequestsVersion_data()
{
    QTest::addColumn<QByteArray>("versionAndHeaders");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<bool>("staysOpen");

    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0\r\n") << QByteArray("HTTP/1.0 200 OK")
                              << false;
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("HTTP/1.0\r\nConnection: keep-alive\r\n")
                                         << QByteArray("HTTP/1.0 200 OK") << true;
    QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1\r\nHost: x\r\n")
                              << QByteArray("HTTP/1.1 200 OK") << true;
    QTest::newRow("HTTP/1.1 close") << QByteArray("HTTP/1.1\r\nHost: x\r\nConnection: close\r\n")
                                    << QByteArray("HTTP/1.1 200 OK") << false;
}

void TestLookupService::answersInTheRequestsVersion()
{
    QFETCH(QByteArray, versionAndHeaders);
    QFETCH(QByteArray, statusLine);
    QFETCH(bool, staysOpen);

    const QByteArray request = "POST /index.php/Index/soft_version " + versionAndHeaders +
                               "Content-Length: 7\r\n\r\nsn=qvtn";
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_service->baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray answer = readAnswer(socket);
    QVERIFY2(answer.startsWith(statusLine + "\r\n") && answer.contains("\r\n\r\n{\"result\":1,"),
             answer.constData());
    if (staysOpen) {
        // The same connection answers a second request.
        socket.write(request);
        answer = readAnswer(socket);
        QVERIFY2(answer.startsWith(statusLine + "\r\n"), answer.constData());
    } else {
        QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(30000));
    }
}

void TestLookupService::answersOnlyWhatItCanFrame_data()
{
    QTest::addColumn<QByteArray>("sent");            // on one connection, at once
    QTest::addColumn<QByteArrayList>("statusLines"); // of the answers, in order

    const QByteArray health = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray bad = "HTTP/1.1 400 Bad Request";
    QTest::newRow("one CR LF before the request line") << "\r\n" + health << QByteArrayList{ok};
    QTest::newRow("one LF before the request line") << "\n" + health << QByteArrayList{ok};
    QTest::newRow("CR LF after a body")
        << "POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n"
           "sn=qvtn\r\n" +
               health
        << QByteArrayList{ok, ok};
    QTest::newRow("two CR LF") << "\r\n\r\n" + health << QByteArrayList{bad};
    QTest::newRow("CR LF and LF") << "\r\n\n" + health << QByteArrayList{bad};

    // HTTP/1.0 has no chunked coding: where such a body ends is a guess, so nothing after it
    // on the connection is read, keep-alive or not.
    const QByteArray old = "POST /index.php/Index/soft_version HTTP/1.0\r\n"
                           "Connection: keep-alive\r\n";
    const QByteArray next = "GET /healthz HTTP/1.0\r\n\r\n";
    QTest::newRow("HTTP/1.0 with a length") << old + "Content-Length: 7\r\n\r\nsn=qvtn" + next
                                            << QByteArrayList{"HTTP/1.0 200 OK", "HTTP/1.0 200 OK"};
    QTest::newRow("HTTP/1.0 chunked")
        << old + "Transfer-Encoding: chunked\r\n\r\n7\r\nsn=qvtn\r\n0\r\n\r\n" + next
        << QByteArrayList{"HTTP/1.0 200 OK"};
}

void TestLookupService::answersOnlyWhatItCanFrame()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, statusLines);

    bool closed = false;
    const QByteArray answers =
        exchangeUntilClosed(quint16(m_service->baseUrl().port()), sent, &closed);
    QByteArrayList seen;
    static const QRegularExpression statusLine(QStringLiteral("HTTP/1\\.[01] \\d{3} [^\\r]*"));
    for (const QRegularExpressionMatch& match : statusLine.globalMatch(QString::fromUtf8(answers)))
        seen << match.captured().toUtf8();
    QCOMPARE(seen, statusLines);
    QVERIFY(closed);
}

void TestLookupService::settingsFromTheCommandLine()
{
    ServiceProcess service(
        {"--quiet", "--latest-version", "6.0", "--sid", "a&b\"c", "--must", "1"});
    QVERIFY(service.started());
    const HttpResult result = httpPost(softVersion(service.baseUrl()), "sn=qvtn");
    const QJsonObject info = QJsonDocument::fromJson(result.body).object().value("info").toObject();
    QCOMPARE(info.value("version").toString(), QStringLiteral("6.0"));
    QCOMPARE(info.value("sid").toString(), QStringLiteral("a&b\"c"));
    QCOMPARE(info.value("must").toString(), QStringLiteral("1"));
}

void TestLookupService::overridesFile_data()
{
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<QString>("tel");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray good = "# a segment newer than the data, and a prefix we know better\n"
                            "197\t广东省\t深圳市\t移动\r\n"
                            "1994925\t上海\t\t电信/物联网\n";
    QTest::newRow("fresh segment")
        << good << "19712345678" << QStringList{"广东", "深圳", "中国移动"} << QByteArray();
    QTest::newRow("wins over the data")
        << good << "19949250000" << QStringList{"上海", "上海", "中国电信物联网"} << QByteArray();
    const QByteArray bad = "197\t广东\t深圳\t移动\n1994925\t上海\t上海\n";
    QTest::newRow("bad line: whole file refused")
        << bad << "19712345678" << QStringList{"安徽", "亳州", "中国移动"}
        << QByteArray("overrides refused, serving without them: ");
    QTest::newRow("bad line: data still answers")
        << bad << "19949250000" << QStringList{"河南", "安阳", "中国电信"}
        << QByteArray(" line 2: expected prefix, province, city and carrier");
}

void TestLookupService::overridesFile()
{
    QFETCH(QByteArray, overrides);
    QFETCH(QString, tel);
    QFETCH(QStringList, answer);
    QFETCH(QByteArray, logged);

    TestFiles files;
    ServiceProcess service({"--quiet", "--overrides", files.write("mine.tsv", overrides)});
    QVERIFY2(service.started(), service.errors().constData());
    const HttpResult result = httpGet(checkPhone(service.baseUrl(), tel));
    QCOMPARE(result.status, 200);
    const QJsonObject info = QJsonDocument::fromJson(result.body).object().value("info").toObject();
    QCOMPARE((QStringList{info.value("prov").toString(), info.value("city").toString(),
                          info.value("ptype").toString()}),
             answer);
    if (!logged.isEmpty())
        QVERIFY2(service.errors().contains(logged), service.errors().constData());
    else
        QVERIFY2(!service.errors().contains("refused"), service.errors().constData());
}

void TestLookupService::embeddedServiceReadsTheOverridesItIsGiven()
{
    // The program hands its own service the user's file, not the data folder's.
    TestFiles folder;
    const QString mine = folder.write("mine.tsv", "190\t广东\t深圳\t移动\n");
    EmbeddedService embedded(NumberDataFiles::defaultDirectory(), mine);
    const QUrl base = embedded.start();
    QVERIFY(!base.isEmpty());
    const QJsonObject info = QJsonDocument::fromJson(httpGet(checkPhone(base, "19000000000")).body)
                                 .object()
                                 .value("info")
                                 .toObject();
    QCOMPARE((QStringList{info.value("prov").toString(), info.value("city").toString(),
                          info.value("ptype").toString(), info.value("areacode").toString()}),
             (QStringList{"广东", "深圳", "中国移动", "0755"}));
}

void TestLookupService::logsOneLinePerRequestUnlessQuiet()
{
    ServiceProcess service;
    QVERIFY(service.started());
    httpGet(checkPhone(service.baseUrl(), "13800138000"));
    httpGet(checkPhone(service.baseUrl(), "1380013800"));
    QCOMPARE(service.stop(), 0);
    const QByteArray log = service.errors();
    QVERIFY2(log.contains("\"GET /index.php/Index/check_phone?tel=13800138000&token="),
             log.constData());
    QVERIFY(log.contains("\" 400 "));
    QCOMPARE(m_service->errors().count("GET /"), 0);
}

// Reads `fd` until `wanted` has been seen or it ends (bounded wait); returns what was read.
static QByteArray readPipeUntil(int fd, const QByteArray& wanted)
{
    QByteArray text;
    QDeadlineTimer deadline(30000);
    while (!text.contains(wanted) && !deadline.hasExpired()) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        char chunk[65536];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, got);
    }
    return text;
}

void TestLookupService::keepsServingWhenNobodyReadsTheLog_data()
{
    QTest::addColumn<bool>("readLogBeforeStop");

    QTest::newRow("log never read") << false;
    QTest::newRow("log read at last") << true;
}

void TestLookupService::keepsServingWhenNobodyReadsTheLog()
{
    QFETCH(bool, readLogBeforeStop);

    // stderr is a pipe the test reads only for the port, then leaves to fill up.
    int log[2];
    QCOMPARE(::pipe(log), 0);
    QProcess process;
    process.setChildProcessModifier([log] { ::dup2(log[1], STDERR_FILENO); });
    process.start(ServiceProcess::program(), {"--listen", "127.0.0.1:0"});
    ::close(log[1]);
    const auto closeLog = qScopeGuard([&] { ::close(log[0]); });
    QVERIFY(process.waitForStarted(10000));
    const QByteArray start = readPipeUntil(log[0], "listening on http://127.0.0.1:");
    const QRegularExpressionMatch port =
        QRegularExpression("listening on http://127.0.0.1:(\\d+)\n")
            .match(QString::fromUtf8(start));
    QVERIFY2(port.hasMatch(), start.constData());

    // Far more log lines than a pipe and the log's queue hold together.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port.captured(1).toInt()));
    QVERIFY(socket.waitForConnected(5000));
    for (int i = 0; i < 8000; ++i)
        QVERIFY2(lookupAnswers(socket, "北京"), qPrintable(QString::number(i)));

    if (readLogBeforeStop) {
        const QByteArray rest = readPipeUntil(log[0], " lines dropped\n");
        QVERIFY2(QRegularExpression("lumivo-service: [1-9]\\d* lines dropped\n")
                     .match(QString::fromUtf8(rest))
                     .hasMatch(),
                 rest.right(300).constData());
        QVERIFY(lookupAnswers(socket, "北京"));
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestLookupService::escapesTargetsInTheLog()
{
    ServiceProcess service;
    QVERIFY(service.started());
    // Bytes past ASCII, a quote that would end the logged target early, and a backslash.
    const QByteArray target = "/x\xe4\xb8\xad\"\\%22";
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.baseUrl().port()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    readAnswer(socket);
    QVERIFY(lookupAnswers(socket, "北京"));
    QCOMPARE(service.stop(), 0);
    const QByteArray log = service.errors();
    QVERIFY2(log.contains("\"GET /x\\xE4\\xB8\\xAD\\x22\\x5C%22\" 404 "), log.constData());
    QVERIFY(!log.contains("\xe4\xb8\xad"));
    // Every line, start-up and stop included, begins with when it was written.
    static const QRegularExpression stamped(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\S"));
    const QList<QByteArray> lines = log.trimmed().split('\n');
    QVERIFY(lines.size() >= 4);
    for (const QByteArray& line : lines)
        QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

void TestLookupService::refusalIsLoggedByItsRequestLine_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray version = "POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n";
    QTest::newRow("folded line, refused before parsing")
        << QByteArray("GET /healthz?folded HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n b\r\n\r\n")
        << QByteArray("\"GET /healthz?folded\" 400 ");
    QTest::newRow("two Host fields, refused once parsed")
        << QByteArray("GET /healthz?hosts HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")
        << QByteArray("\"GET /healthz?hosts\" 400 ");
    QTest::newRow("head too large") << version + "X-Big: " + QByteArray(8200, 'a') + "\r\n\r\n"
                                    << QByteArray("\"POST /index.php/Index/soft_version\" 431 ");
    QTest::newRow("bad chunk in the body")
        << version + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"
        << QByteArray("\"POST /index.php/Index/soft_version\" 400 ");
    QTest::newRow("target escaped")
        << QByteArray("GET /a\"b HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")
        << QByteArray("\"GET /a\\x22b\" 400 ");
    QTest::newRow("no request line") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("\"- -\" 400 ");
    QTest::newRow("two empty lines first")
        << QByteArray("\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        << QByteArray("\"- -\" 400 ");
}

void TestLookupService::refusalIsLoggedByItsRequestLine()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, logged);

    ServiceProcess service;
    QVERIFY2(service.started(), service.errors().constData());
    bool closed = false;
    const QByteArray answer = exchangeUntilClosed(quint16(service.baseUrl().port()), sent, &closed);
    QVERIFY2(answer.startsWith("HTTP/1.1 4"), answer.constData());
    QCOMPARE(service.stop(), 0);
    QVERIFY2(service.errors().contains("Z 127.0.0.1 " + logged), service.errors().constData());
}

void TestLookupService::listensOnIPv6Loopback()
{
    ServiceProcess service({"--quiet", "--listen", "[::1]:0"});
    QVERIFY2(service.started(), service.errors().constData());
    // The port is read from the start-up line, where the host is in brackets as in a URL.
    QVERIFY2(service.errors().contains("listening on http://[::1]:"), service.errors().constData());
    QUrl url = service.baseUrl();
    url.setPath(QStringLiteral("/healthz"));
    QCOMPARE(httpGet(url).status, 200);
    QCOMPARE(service.stop(), 0);
}

void TestLookupService::badOptionsExitWithCode2_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("unknown option") << QStringList{"--colour"};
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"};
    QTest::newRow("listen with a name") << QStringList{"--listen", "localhost:80"};
    QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:70000"};
    QTest::newRow("listen on a two-part IPv4 form") << QStringList{"--listen", "127.1:18102"};
    QTest::newRow("listen on IPv6 without brackets") << QStringList{"--listen", "::1:18102"};
    QTest::newRow("trusted proxy in a two-part form") << QStringList{"--trusted-proxy", "127.4"};
    QTest::newRow("trusted proxy with a zone") << QStringList{"--trusted-proxy", "fe80::1%lo"};
    QTest::newRow("trusted proxy by name") << QStringList{"--trusted-proxy", "localhost"};
    QTest::newRow("must 2") << QStringList{"--must", "2"};
    QTest::newRow("threads 0") << QStringList{"--threads", "0"};
    QTest::newRow("max-connections 0") << QStringList{"--max-connections", "0"};
    QTest::newRow("cert without key") << QStringList{"--tls-cert", "/etc/hostname"};
    QTest::newRow("stray argument") << QStringList{"serve"};
    QTest::newRow("web-allow with host bits") << QStringList{"--web-allow", "10.0.0.1/8"};
    QTest::newRow("web-allow by name") << QStringList{"--web-allow", "intranet"};
    QTest::newRow("max-batch-bytes 0") << QStringList{"--max-batch-bytes", "0"};
    QTest::newRow("max-batch-bytes past 256M") << QStringList{"--max-batch-bytes", "257M"};
    QTest::newRow("max-batch-bytes in another unit") << QStringList{"--max-batch-bytes", "64T"};
    QTest::newRow("max-batches 0") << QStringList{"--max-batches", "0"};
}

void TestLookupService::badOptionsExitWithCode2()
{
    QFETCH(QStringList, arguments);

    QProcess process;
    process.start(ServiceProcess::program(), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(errors.startsWith("lumivo-service: ") && errors.count('\n') == 1, errors.constData());
}

void TestLookupService::versionOptionNamesTheProgram()
{
    QProcess process;
    process.start(ServiceProcess::program(), {"--version"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("lumivo-service 5.1.0\n"));
}

void TestLookupService::embeddedServiceWithoutDataStillAnswersVersions()
{
    EmbeddedService embedded(QStringLiteral("/nonexistent"));
    QSignalSpy failed(&embedded, &EmbeddedService::dataFailed);
    const QUrl base = embedded.start();
    QVERIFY(!base.isEmpty());
    QVERIFY(failed.wait(10000));

    const HttpResult lookup = httpGet(checkPhone(base, "13800138000"));
    QCOMPARE(lookup.status, 503);
    QVERIFY(QJsonDocument::fromJson(lookup.body)
                .object()
                .value("info")
                .toObject()
                .value("prov")
                .isNull());
    QCOMPARE(httpPost(softVersion(base), "sn=qvtn").status, 200);
}

void TestLookupService::routesByPathMethodAndForm_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("bodyStart");

    const QString token = tokenOf("13800138000");
    const QString lookup = "/index.php/Index/check_phone";
    const QString version = "/index.php/Index/soft_version";
    QTest::newRow("escaped tel") << "GET" << lookup + "?tel=%31%33800138000&token=" + token << ""
                                 << 200 << "{\"code\":200,\"info\":{\"prov\":\"北京\"";
    QTest::newRow("token first") << "GET" << lookup + "?token=" + token + "&tel=13800138000"
                                 << "" << 200 << "{\"code\":200";
    QTest::newRow("POST to the lookup") << "POST" << lookup << "" << 405 << "{\"code\":405}";
    QTest::newRow("GET of the version") << "GET" << version << "" << 405 << "{\"code\":405}";
    QTest::newRow("escaped form") << "POST" << version << "sn=qv%74n" << 200 << "{\"result\":1";
    QTest::newRow("sn among others")
        << "POST" << version << "x=1&sn=qvtn&y" << 200 << "{\"result\":1";
    QTest::newRow("sn with a plus is another sn")
        << "POST" << version << "sn=qv+tn" << 200 << "{\"result\":0}";
    QTest::newRow("unknown path") << "GET"
                                  << "/index.php"
                                  << "" << 404 << "{\"code\":404}";
    QTest::newRow("dangling escape") << "GET" << lookup + "?tel=1380013800%"
                                     << "" << 400 << "{\"code\":400";
    QTest::newRow("metrics") << "GET"
                             << "/metrics"
                             << "" << 200 << "# HELP lumivo_data_loaded";
    QTest::newRow("POST to the metrics") << "POST"
                                         << "/metrics"
                                         << "" << 405 << "{\"code\":405}";
    // The program's own service has no reloader: the path is not there, whatever the method.
    QTest::newRow("reload without a reloader") << "POST"
                                               << "/admin/reload"
                                               << "" << 404 << "{\"code\":404}";
    QTest::newRow("GET of a reload without a reloader") << "GET"
                                                        << "/admin/reload"
                                                        << "" << 404 << "{\"code\":404}";
}

void TestLookupService::routesByPathMethodAndForm()
{
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, bodyStart);

    auto data = NumberData::load(NumberDataFiles::files(NumberDataFiles::defaultDirectory()));
    QVERIFY2(data, failureText(data));
    const LookupService service(std::make_shared<const NumberData>(std::move(data->data)), {});
    const HttpReply reply =
        Endpoints(service).answer(method.toStdString(), target.toStdString(), body.toStdString());
    QCOMPARE(reply.status, status);
    QVERIFY2(QString::fromStdString(reply.body).startsWith(bodyStart), reply.body.c_str());
}

QTEST_GUILESS_MAIN(TestLookupService)
#include "tst_lookupservice.moc"
