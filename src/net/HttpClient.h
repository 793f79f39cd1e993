// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The program's HTTP calls: asynchronous, each with a time limit and an answer size limit,
// over the program's one network access manager.
class HttpClient final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxBodyBytes = 1024 * 1024;

    // Why no usable answer came.
    enum class Fault {
        None,
        Unreachable, // refused, no such host, no network, proxy trouble
        TimedOut,    // no answer within the time limit
        Untrusted,   // the TLS handshake failed, mostly on an untrusted certificate
        Broken,      // cut off midway, or what came was not HTTP
        TooLarge,    // an answer came, larger than MaxBodyBytes
    };
    struct NoAnswer {
        Fault fault = Fault::Broken;
        QString error; // the network's own words, for a log
    };
    // Any HTTP status is an answer: a 400 or 418 carries a body the caller reads as well.
    struct Reply {
        int httpStatus = 0;
        QByteArray body; // UTF-8, whatever charset the server named
    };
    using Answer = Expected<Reply, NoAnswer>;
    using Done = std::function<void(const Answer&)>;

    HttpClient(QNetworkAccessManager& network, std::chrono::milliseconds timeLimit,
               QObject* parent = nullptr);

    // base + pathAndQuery (already encoded), with no doubled slash between them.
    static QUrl join(const QUrl& base, const QByteArray& pathAndQuery);

    // Trusts the CA certificates of this PEM file besides the system's. False if none read.
    bool addCaCertificates(const QString& pemFile);

    // GET with "If-Modified-Since: 0"; `done` runs once, on this thread.
    void GetBody(const QUrl& url, Done done);
    // POST of a form body with the given content-type header.
    void PostBody(const QUrl& url, const QByteArray& body, Done done);

private:
    QNetworkRequest request(const QUrl& url) const;
    void watch(QNetworkReply* reply, Done done);

    QNetworkAccessManager& m_network;
    std::chrono::milliseconds m_timeLimit;
    QList<QSslCertificate> m_extraCas; // trusted beside the system's, from --ca-file
};
