// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Starts it as an init system would, with the three standard descriptors only: descriptors the
// test runner leaks to its children would otherwise take the places a descriptor limit allows.
void closeInheritedDescriptors()
{
    rlimit files{};
    // The sweep stops at the soft limit, capped at 65536: with a limit of 1024, descriptors 3 to
    // 1023 are checked.
    const int end = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                        ? int(files.rlim_cur)
                        : 65536;
    for (int fd = 3; fd < end; ++fd) {
        // fcntl fails on a number that is not open; descriptors with FD_CLOEXEC are left, as exec
        // closes them anyway.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            ::close(fd);
    }
}

} // namespace

ServiceProcess::ServiceProcess(QStringList arguments, std::function<void()> childSetup)
{
    // The modifier runs in the child between fork and exec; childSetup runs after the sweep, so
    // whatever it opens is kept.
    m_process.setChildProcessModifier([childSetup = std::move(childSetup)] {
        closeInheritedDescriptors();
        if (childSetup)
            childSetup();
    });
    // Port 0 makes the service choose a free port and print it.
    if (!arguments.contains(QStringLiteral("--listen")))
        arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    m_process.start(program(), arguments);
    // If the program does not start, no port is read.
    if (!m_process.waitForStarted(10000))
        return;
    // One line names the port: "lumivo-service: listening on http://127.0.0.1:PORT", or on
    // http://[::1]:PORT for an IPv6 host.
    const QRegularExpression listening(
        QStringLiteral("listening on (https?)://(\\[[^\\]]+\\]|[^:/]+):(\\d+)"));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        m_errors += m_process.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_errors));
        if (match.hasMatch()) {
            m_https = match.captured(1) == QLatin1String("https");
            // An IPv4 service listens on loopback or on every address: 127.0.0.1 reaches both.
            if (match.captured(2).startsWith(u'['))
                m_host = match.captured(2);
            m_port = match.captured(3).toInt();
            return;
        }
    }
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

QString ServiceProcess::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lumivo-service");
}

QUrl ServiceProcess::baseUrl() const
{
    return QUrl(QStringLiteral("%1://%2:%3")
                    .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), m_host)
                    .arg(m_port));
}

int ServiceProcess::stop()
{
    // An exited process gives its exit code, or -1 after a crash.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // SIGTERM lets the service shut down by itself; after 10 s it is killed and -1 is returned.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
        return -1;
    }
    // The rest of standard error is read, so errors() includes the last lines.
    m_errors += m_process.readAllStandardError();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool ServiceProcess::waitForLog(const QByteArray& text, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!errors().contains(text)) {
        // One more check after the deadline or an exit, as the last read may have brought the
        // text.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return errors().contains(text);
        m_process.waitForReadyRead(100);
    }
    return true;
}

int ServiceProcess::waitForExit(int ms)
{
    // -1 while the process still runs after ms.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
        return -1;
    m_errors += m_process.readAllStandardError();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ServiceProcess::kill()
{
    // SIGKILL: the service gets no chance to clean up.
    m_process.kill();
    m_process.waitForFinished(10000);
}

QByteArray ServiceProcess::errors()
{
    // Each call drains new output into m_errors, so output read earlier stays available.
    m_errors += m_process.readAllStandardError();
    return m_errors;
}

namespace {

HttpResult wait(QNetworkReply* reply)
{
    // The spy is made before the isFinished check, so a finish between the two is still caught.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    HttpResult result;
    // The status is 0 when no HTTP answer came, as with a refused connection.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    // deleteLater frees the reply once the event loop runs.
    reply->deleteLater();
    return result;
}

} // namespace

HttpResult httpGet(const QUrl& url)
{
    // Each call makes and drops its own manager.
    QNetworkAccessManager network;
    return wait(network.get(QNetworkRequest(url)));
}

HttpResult httpPost(const QUrl& url, const QByteArray& formBody)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // The body is sent as a form, as the service's POST lookups expect.
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    return wait(network.post(request, formBody));
}
