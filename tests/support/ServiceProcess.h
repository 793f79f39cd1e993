// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <functional>

// lumivo-service started from the build tree on a free loopback port; stopped with SIGTERM.
class ServiceProcess {
public:
    // `childSetup` runs in the child before it starts the program (limits, for instance).
    explicit ServiceProcess(QStringList arguments = {}, std::function<void()> childSetup = {});
    ~ServiceProcess();

    static QString program();
    bool started() const { return m_port > 0; }
    QUrl baseUrl() const;
    // Ends it with SIGTERM and returns its exit code, -1 if it had to be killed.
    int stop();
    // Everything it wrote to stderr so far.
    QByteArray errors();
    qint64 pid() const { return m_process.processId(); }
    // Waits (up to `ms`) until its stderr holds `text`.
    bool waitForLog(const QByteArray& text, int ms = 20000);
    // Waits (up to `ms`) for it to end by itself; its exit code, -1 if it is still running or
    // did not exit normally.
    int waitForExit(int ms = 20000);
    // SIGKILL: a replica that dies without a word.
    void kill();

private:
    QProcess m_process;
    QByteArray m_errors;
    QString m_host = QStringLiteral("127.0.0.1"); // as a URL names it
    int m_port = 0;
    bool m_https = false;
};

struct HttpResult {
    int status = 0;
    QByteArray body;
    QString error;
};

// One request over a fresh network access manager, waited for (tests only).
HttpResult httpGet(const QUrl& url);
HttpResult httpPost(const QUrl& url, const QByteArray& formBody);
