// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpLookupChannel.h"

#include "net/HttpClient.h"

QUrl HttpLookupChannel::requestUrl(const QUrl& base, const QString& number, const QString& token)
{
    return HttpClient::join(base, "/index.php/Index/check_phone?tel=" +
                                      QUrl::toPercentEncoding(number) + "&token=" +
                                      token.toLatin1());
}

void HttpLookupChannel::ask(const QString& number, const QString& token, Done done)
{
    m_http.GetBody(requestUrl(m_base, number, token),
                   [done = std::move(done)](const HttpClient::Answer& answer) {
                       done({answer.ok, answer.body});
                   });
}
