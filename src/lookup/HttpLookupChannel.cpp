// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpLookupChannel.h"

#include "net/HttpClient.h"

QUrl HttpLookupChannel::requestUrl(const QUrl& base, const QString& number, const QString& token)
{
    return HttpClient::join(base,
                            "/index.php/Index/check_phone?tel=" + QUrl::toPercentEncoding(number) +
                                "&token=" + token.toLatin1());
}

namespace {

// Why no answer came, in the user's words: few reasons, each one something the user can check.
QString reasonText(HttpClient::Fault fault)
{
    switch (fault) {
    case HttpClient::Fault::Unreachable:
        return QStringLiteral("无法连接查询服务器");
    case HttpClient::Fault::TimedOut:
        return QStringLiteral("查询服务器无应答");
    case HttpClient::Fault::Untrusted:
        return QStringLiteral("查询服务器的证书不受信任");
    default:
        return QStringLiteral("与查询服务器的连接中断");
    }
}

} // namespace

void HttpLookupChannel::ask(const QString& number, const QString& token, Done done)
{
    m_http.GetBody(requestUrl(m_base, number, token),
                   [done = std::move(done)](const HttpClient::Answer& answer) {
                       if (answer)
                           return done(Reply{answer->body});
                       // An answer too large to read still came: it fails as an empty one.
                       if (answer.reason().fault == HttpClient::Fault::TooLarge)
                           return done(Reply{});
                       done(Failure{reasonText(answer.reason().fault)});
                   });
}
