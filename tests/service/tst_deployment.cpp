// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackClient.h"
#include "support/ServiceProcess.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Resolves the path against the parent of LUMIVO_TEST_SOURCE_DIR and gives an empty array when the
// file cannot be opened, so a missing file then fails the `substitute` check, because the text
// holds the pattern zero times.
QByteArray readSourceFile(const QString& relative)
{
    QFile file(QStringLiteral(LUMIVO_TEST_SOURCE_DIR "/../") + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Port 0 lets the system pick a free loopback port. The listener closes when `probe` goes out of
// scope, which releases the port again for nginx to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Replaces the one occurrence of `from`; false when it is not there exactly once.
bool substitute(QByteArray& text, const QByteArray& from, const QByteArray& to)
{
    // Requiring exactly one match keeps the patch tied to the shipped line. If the line is edited
    // or repeated in the shipped file, the QVERIFY around the call fails and nothing is patched in
    // the wrong place.
    if (text.count(from) != 1)
        return false;
    text.replace(from, to);
    return true;
}

// A number together with the province and city that the lookup's JSON must report under "info" as
// "prov" and "city".
struct Known {
    QByteArray tel;
    QString province;
    QString city;
};

// The clients below cycle through these four entries by (client + request) modulo four.
const Known knownNumbers[] = {
    {"13800138000", "北京", "北京"},
    {"13312345678", "贵州", "遵义"},
    {"13012345678", "重庆", "重庆"},
    {"13000690000", "广西", "南宁"},
};

} // namespace

class TestDeployment : public QObject {
    Q_OBJECT
private slots:
    void systemdUnitVerifies();
    void nginxFailsOverWhenAReplicaDies();
};

void TestDeployment::systemdUnitVerifies()
{
    // Only a skip, because the unit check needs the host's systemd tooling and nothing the build
    // provides.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (./scripts/setup installs the systemd package)");
    // The shipped unit, pointed at this build's binary: verify wants ExecStart to exist.
    QByteArray unit = readSourceFile("dist/lumivo-service.service");
    // verify checks that ExecStart points at an existing file, so the install path is swapped for
    // the built binary.
    QVERIFY(substitute(unit, "ExecStart=/usr/local/bin/lumivo-service",
                       "ExecStart=" + ServiceProcess::program().toUtf8()));
    TestFiles folder;
    const QString path = folder.write("lumivo-service.service", unit);

    QProcess verify;
    // --man=no stops verify from looking up the man pages named in Documentation=.
    verify.start(analyze, {"verify", "--man=no", path});
    QVERIFY(verify.waitForFinished(60000));
    const QByteArray said = verify.readAllStandardOutput() + verify.readAllStandardError();
    // Where the tool itself cannot start, it fails with "Failed to initialize". That case is
    // skipped rather than counted against the unit file.
    if (verify.exitCode() != 0 && said.contains("Failed to initialize"))
        QSKIP(qPrintable("systemd-analyze cannot run here: " + said.trimmed()));
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0,
             said.constData());
    // A run can exit 0 and still print warnings. Any output that names the unit counts as a
    // failure.
    QVERIFY2(!said.contains("lumivo-service.service"), said.constData());

    // The hardening as systemd rates it, without a running systemd.
    QProcess security;
    // --offline=yes rates the unit file itself, so no running service manager is needed.
    security.start(analyze, {"security", "--offline=yes", "--no-pager", path});
    QVERIFY(security.waitForFinished(60000));
    const QByteArray rating = security.readAllStandardOutput();
    // Captures the decimal score, for example "1.9" from "Overall exposure level for
    // lumivo-service.service: 1.9 OK".
    const QRegularExpressionMatch exposure =
        QRegularExpression("Overall exposure level for \\S+: (\\d+\\.\\d+)")
            .match(QString::fromUtf8(rating));
    QVERIFY2(exposure.hasMatch(), (rating + security.readAllStandardError()).constData());
    qInfo("systemd-analyze security: exposure %s", qPrintable(exposure.captured(1)));
    // Lower means more hardened. A score of 2.1 passes and 3.0 fails.
    QVERIFY2(exposure.captured(1).toDouble() <= 2.5, rating.constData());
}

void TestDeployment::nginxFailsOverWhenAReplicaDies()
{
    // Only these two directories are searched, not PATH, because sbin is often absent from a
    // non-root PATH.
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    QVERIFY2(!nginx.isEmpty(), "nginx is missing: ./scripts/setup installs nginx-light");

    // Two replicas on separate ports; `second` is killed halfway through the load below.
    ServiceProcess first({"--quiet", "--threads", "1"});
    ServiceProcess second({"--quiet", "--threads", "1"});
    QVERIFY2(first.started(), first.errors().constData());
    QVERIFY2(second.started(), second.errors().constData());

    // The shipped example, with this test's ports in place of the ones a team would change.
    const quint16 port = freePort();
    QByteArray site = readSourceFile("dist/nginx-lumivo.conf");
    // The trailing space makes the match take the whole port number and leaves whatever follows on
    // the upstream line unchanged.
    QVERIFY(substitute(site, "server 127.0.0.1:8081 ",
                       "server 127.0.0.1:" + QByteArray::number(first.baseUrl().port()) + " "));
    QVERIFY(substitute(site, "server 127.0.0.1:8082 ",
                       "server 127.0.0.1:" + QByteArray::number(second.baseUrl().port()) + " "));
    // Listens on loopback only, on the port picked above, so the test needs no fixed port and no
    // privilege.
    QVERIFY(substitute(site, "listen 8080;", "listen 127.0.0.1:" + QByteArray::number(port) + ";"));
    TestFiles folder;
    // The folder root, used both as nginx's prefix (-p) and in every path written below.
    const QByteArray dir = folder.path(QString()).toUtf8();
    folder.write("lumivo.conf", site);
    // Around it, what /etc/nginx/nginx.conf gives: one process the test owns, files in the
    // test's folder.
    const QString config = folder.write(
        "nginx.conf", "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " +
                          dir +
                          "/error.log warn;\nevents { worker_connections 256; }\nhttp {\n"
                          "  log_format upstreams '$upstream_addr|$upstream_status|$status|$uri';\n"
                          "  access_log " +
                          dir +
                          "/access.log upstreams;\n"
                          "  client_body_temp_path " +
                          dir + "/body;\n  proxy_temp_path " + dir +
                          "/proxy;\n"
                          "  fastcgi_temp_path " +
                          dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
                          "/uwsgi;\n"
                          "  scgi_temp_path " +
                          dir + "/scgi;\n  include " + dir + "/lumivo.conf;\n}\n");

    QProcess server;
    // Merged channels let a single readAll report nginx's error output when startup fails.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(nginx, {"-p", folder.path(QString()), "-c", config});
    // Runs on any early return from a failed check: terminate first, then kill after 15 s.
    const auto stopServer = qScopeGuard([&] {
        // Nothing to do after the explicit terminate near the end has already stopped nginx.
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(15000)) {
            server.kill();
            server.waitForFinished();
        }
    });
    QVERIFY(server.waitForStarted(10000));
    {
        // Until it answers, or its process has ended and never will.
        bool up = false;
        // Polls until nginx answers /healthz or its process exits. `up` tells the two apart,
        // because both end the wait.
        const bool settled = QTest::qWaitFor(
            [&] {
                // A new client for each attempt, since a connection tried before nginx listened is
                // of no further use.
                LoopbackClient probe(port);
                up = probe.request("GET", "/healthz").status == 200;
                return up || server.state() != QProcess::Running;
            },
            20000);
        // A false `settled` means 20 s passed without an answer. `settled` without `up` means
        // nginx exited; its output explains why.
        QVERIFY2(settled && up, server.readAll().constData());
    }

    // An HTTP/1.0 client that sends no Host still gets its answer through the proxy.
    {
        // A raw socket sends exactly these bytes, with no Host header.
        QTcpSocket old;
        old.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(old.waitForConnected(5000));
        old.write("GET " + lookupTarget(knownNumbers[0].tel) + " HTTP/1.0\r\n\r\n");
        QByteArray reply;
        // HTTP/1.0 without keep-alive ends when the peer closes. Reading stops at the close, or
        // after 5 s with no data.
        while (old.state() == QAbstractSocket::ConnectedState && old.waitForReadyRead(5000))
            reply += old.readAll();
        // Picks up bytes that arrived together with the close.
        reply += old.readAll();
        QVERIFY2(reply.startsWith("HTTP/1.1 200") &&
                     reply.contains(knownNumbers[0].province.toUtf8()),
                 reply.constData());
    }

    // Four clients make 2,000 lookups; halfway one replica dies without a word.
    constexpr int clients = 4, each = 500;
    // `done` counts every finished request, good or bad, so the halfway wait sees progress.
    // `failed` counts only wrong answers.
    std::atomic<int> done{0}, failed{0};
    // Guards `problem`, which keeps only the first failure's details.
    std::mutex mutex;
    QString problem;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            LoopbackClient client(port);
            for (int i = 0; i < each; ++i) {
                // For example, client 2 on its request 3 uses entry (2 + 3) % 4 = 1.
                const Known& known = knownNumbers[(c + i) % std::size(knownNumbers)];
                const LoopbackClient::Answer answer =
                    client.request("GET", lookupTarget(known.tel));
                // A body that is not JSON, or has no "info", yields an empty object. Its empty
                // strings then never match, so the request counts as failed.
                const QJsonObject info =
                    QJsonDocument::fromJson(answer.body).object().value("info").toObject();
                if (answer.status != 200 || info.value("prov").toString() != known.province ||
                    info.value("city").toString() != known.city) {
                    ++failed;
                    const std::lock_guard lock(mutex);
                    if (problem.isEmpty())
                        problem = known.tel + ": " + answer.error + " " +
                                  QString::fromUtf8(answer.head + answer.body);
                }
                ++done;
            }
        });
    // std::thread aborts the program if destroyed while joinable, so this joins the threads on any
    // early return.
    const auto joinAll = qScopeGuard([&] {
        for (std::thread& thread : threads)
            thread.join();
    });
    // Halfway through, or a minute on: the replica dies either way.
    (void)QTest::qWaitFor([&] { return done >= clients * each / 2; }, 60000);
    // Recorded only for the summary line; the kill may come slightly after the halfway point.
    const int beforeKill = done;
    // A hard kill with no shutdown. Requests in flight on this replica must be retried by nginx on
    // the other one.
    second.kill();
    for (std::thread& thread : threads)
        thread.join();
    // Emptied after the joins so that `joinAll` finds nothing to join a second time.
    threads.clear();

    QVERIFY2(
        failed == 0,
        qPrintable(
            QString("%1 of %2 failed; first: %3").arg(int(failed)).arg(int(done)).arg(problem)));
    // Checks that every client finished all its requests and none stopped early.
    QCOMPARE(int(done), clients * each);

    // Who answered, and how many nginx had to ask twice, from its own log.
    server.terminate();
    // Once nginx has exited, the access log is complete, and `stopServer` later finds the process
    // not running.
    QVERIFY(server.waitForFinished(15000));
    // Each line follows the `upstreams` format: upstream address, upstream status, status and URI,
    // separated by '|'.
    QFile log(folder.path("access.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray firstAddress = "127.0.0.1:" + QByteArray::number(first.baseUrl().port());
    int byFirst = 0, bySecond = 0, retried = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // Keeps only lookup lines; the /healthz probes do not contain check_phone.
        if (!line.contains("check_phone"))
            continue;
        const QList<QByteArray> fields = line.split('|');
        retried += fields[0].contains(',') ? 1 : 0;
        (fields[0].split(',').last().trimmed() == firstAddress ? byFirst : bySecond) += 1;
    }
    // The 2,000 threaded lookups plus the one from the HTTP/1.0 client.
    QCOMPARE(byFirst + bySecond, clients * each + 1); // and the HTTP/1.0 client's
    qInfo("nginx: %d lookups, replica 2 killed after %d; answered by replica 1: %d, by replica 2: "
          "%d; retried on the other replica: %d; failed: %d",
          clients * each, beforeKill, byFirst, bySecond, retried, int(failed));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
