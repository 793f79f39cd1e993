// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpLookupChannel.h"

#include "net/HttpClient.h"

#include <QJsonDocument>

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
    case HttpClient::Fault::TooLarge:
        return QStringLiteral("查询服务器的应答超过 1 MB");
    default:
        return QStringLiteral("与查询服务器的连接中断");
    }
}

// Why a body that came cannot be the service's answer, or empty when it may be. A JSON object
// that ends before it is closed was cut short, as on a connection that ends by closing.
QString unreadableBody(const QByteArray& body)
{
    if (!body.isValidUtf8()) {
        // Cut inside a Chinese character: what came before it is whole.
        for (qsizetype cut = 1; cut <= 3 && cut < body.size(); ++cut)
            if (quint8(body[body.size() - cut]) >= 0xC0 &&
                QByteArrayView(body).chopped(cut).isValidUtf8())
                return QStringLiteral("查询服务器的应答不完整");
        return QStringLiteral("查询服务器的应答不是有效的 UTF-8 文本");
    }
    const QByteArray text = body.trimmed();
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError && text.startsWith('{') &&
        error.offset >= text.size() - 1)
        return QStringLiteral("查询服务器的应答不完整");
    return {};
}

} // namespace

void HttpLookupChannel::ask(const QString& number, const QString& token, Done done)
{
    m_http.GetBody(requestUrl(m_base, number, token),
                   [done = std::move(done)](const HttpClient::Answer& answer) {
                       if (!answer)
                           return done(Failure{reasonText(answer.reason().fault)});
                       if (const QString why = unreadableBody(answer->body); !why.isEmpty())
                           return done(Failure{why});
                       done(Reply{answer->body});
                   });
}
