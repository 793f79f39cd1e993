// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Notice.h"

#include <QObject>
#include <QUrl>

class HttpClient;
class QWidget;

// Once per start: asks the version service for the newest version, then acts on what it
// means: confirms, offers the update, or ends the program. Whatever the service does, `ready`
// fires unless the program ends.
class UpdateCheck final : public QObject {
    Q_OBJECT
public:
    UpdateCheck(HttpClient& http, Platform& platform, QWidget* window, QUrl versionUrl,
                QUrl siteUrl, QObject* parent = nullptr);

    // Sends the request; the answer is handled when it arrives.
    void start();

signals:
    void statusText(const QString& text);
    void ready();

private:
    HttpClient& m_http;
    Platform& m_platform;
    Notice m_notice;
    QWidget* m_window;
    QUrl m_versionUrl;
    QUrl m_siteUrl;
    bool m_started = false;
};
