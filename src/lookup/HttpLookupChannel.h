// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LookupChannel.h"

#include <QUrl>

class HttpClient;

// Lookups as GET requests to a lookup service's base address.
class HttpLookupChannel final : public LookupChannel {
public:
    explicit HttpLookupChannel(HttpClient& http) : m_http(http) {}

    void setBaseUrl(const QUrl& base) { m_base = base; }
    // base + "/index.php/Index/check_phone?tel=" + number + "&token=" + token.
    static QUrl requestUrl(const QUrl& base, const QString& number, const QString& token);

    void ask(const QString& number, const QString& token, Done done) override;
    QString address() const override { return m_base.toString(); }

private:
    HttpClient& m_http;
    QUrl m_base;
};
