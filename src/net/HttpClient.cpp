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

// What a reply's error says about the exchange. Qt names some HTTP statuses with codes of
// its network and protocol ranges as well (400 and 418 as an invalid operation, 407 as proxy
// authentication): with that status they are an answer, not a failure.
HttpClient::Fault failureOf(QNetworkReply::NetworkError error, int status)
{
    using E = QNetworkReply;
    if (error == E::NoError || (error == E::ProtocolInvalidOperationError && status >= 400) ||
        (error == E::ProxyAuthenticationRequiredError && status == 407))
        return HttpClient::Fault::None;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::HostNotFoundError:
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return HttpClient::Fault::Unreachable;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return HttpClient::Fault::TimedOut;
    case E::SslHandshakeFailedError:
        return HttpClient::Fault::Untrusted;
    default:
        break;
    }
    // The rest of the network, proxy and protocol ranges: the exchange broke off. Content and
    // server errors (403, 404, 500...) are answers with a body.
    const int code = int(error);
    if ((code >= 1 && code <= 199) || (code >= 301 && code <= 399))
        return HttpClient::Fault::Broken;
    return HttpClient::Fault::None;
}

} // namespace

HttpClient::HttpClient(QNetworkAccessManager& network, std::chrono::milliseconds timeLimit,
                       QObject* parent)
    : QObject(parent), m_network(network), m_timeLimit(timeLimit)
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
    m_extraCas += certificates;
    return true;
}

QNetworkRequest HttpClient::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    // Made per HTTPS request, not at start: the TLS back end costs a few milliseconds to load,
    // and the program's own service speaks plain HTTP.
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraCas);
        request.setSslConfiguration(tls);
    }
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
    struct CutShort {
        QString why;
        Fault fault = Fault::None;
    };
    auto cutShort = std::make_shared<CutShort>();

    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply, cutShort] {
        *cutShort = {QStringLiteral("no answer within the time limit"), Fault::TimedOut};
        reply->abort();
    });
    limit->start(m_timeLimit);

    auto guardSize = [reply, cutShort](qint64 received) {
        if (received > MaxBodyBytes && cutShort->why.isEmpty()) {
            *cutShort = {QStringLiteral("answer larger than 1 MiB"), Fault::TooLarge};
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
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const Fault fault = failureOf(reply->error(), status);
        if (!cutShort->why.isEmpty())
            return done(Failure{NoAnswer{cutShort->fault, cutShort->why}});
        // Refused, DNS, TLS or protocol failures, or a reset after the status line came: the body
        // is partial if there is one, so no answer.
        if (status == 0 || fault != Fault::None)
            return done(Failure{
                NoAnswer{fault == Fault::None ? Fault::Broken : fault, reply->errorString()}});
        done(
            Reply{status, toUtf8(reply->readAll(),
                                 reply->header(QNetworkRequest::ContentTypeHeader).toByteArray())});
    });
}
