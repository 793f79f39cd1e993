// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpClient.h"

#include "text/Gbk.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <memory>

namespace {

// Answers that name a Chinese legacy charset are turned into UTF-8 for the JSON reader.
QByteArray toUtf8(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray type = contentType.toLower();
    if (type.contains("charset=gbk") || type.contains("charset=gb2312") ||
        type.contains("charset=gb18030"))
        return Gbk::decode(body).toUtf8();
    return body;
}

} // namespace

HttpClient::HttpClient(QNetworkAccessManager& network, std::chrono::milliseconds timeLimit,
                       QObject* parent)
    : QObject(parent), m_network(network), m_timeLimit(timeLimit),
      m_tls(QSslConfiguration::defaultConfiguration())
{
}

QUrl HttpClient::join(const QUrl& base, const QByteArray& pathAndQuery)
{
    QByteArray address = base.toEncoded();
    while (address.endsWith('/'))
        address.chop(1);
    return QUrl::fromEncoded(address + pathAndQuery);
}

bool HttpClient::addCaCertificates(const QString& pemFile)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemFile);
    if (certificates.isEmpty())
        return false;
    m_tls.addCaCertificates(certificates);
    return true;
}

QNetworkRequest HttpClient::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(m_tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

void HttpClient::GetBody(const QUrl& url, Done done)
{
    QNetworkRequest get = request(url);
    get.setRawHeader("If-Modified-Since", "0");
    watch(m_network.get(get), std::move(done));
}

void HttpClient::PostBody(const QUrl& url, const QByteArray& body, Done done)
{
    QNetworkRequest post = request(url);
    post.setRawHeader("CONTENT-TYPE", "application/x-www-form-urlencoded");
    watch(m_network.post(post, body), std::move(done));
}

void HttpClient::watch(QNetworkReply* reply, Done done)
{
    // Why the reply was cut short by us, if it was.
    auto cutShort = std::make_shared<QString>();

    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply, cutShort] {
        *cutShort = QStringLiteral("no answer within the time limit");
        reply->abort();
    });
    limit->start(m_timeLimit);

    auto guardSize = [reply, cutShort](qint64 received) {
        if (received > MaxBodyBytes && cutShort->isEmpty()) {
            *cutShort = QStringLiteral("answer larger than 1 MiB");
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, guardSize] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            guardSize(length.toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [guardSize](qint64 received, qint64) { guardSize(received); });

    connect(reply, &QNetworkReply::finished, this, [reply, cutShort, done = std::move(done)] {
        reply->deleteLater();
        Answer answer;
        answer.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!cutShort->isEmpty()) {
            answer.error = *cutShort;
        } else if (answer.httpStatus == 0) {
            // Refused, reset, DNS, TLS or protocol failures: no status, so no answer.
            answer.error = reply->errorString();
        } else {
            // Any HTTP status is an answer: a 400 or 418 carries a body the caller reads as well.
            answer.ok = true;
            answer.body = toUtf8(reply->readAll(),
                                 reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        }
        done(answer);
    });
}
