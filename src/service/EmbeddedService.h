// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <future>
#include <memory>
#include <thread>

class DirectLookupChannel;
class HttpServer;
class LookupChannel;
class LookupService;

// The lookup and version service inside the program: on 127.0.0.1, an ephemeral port and a
// thread of its own, so a fresh install looks numbers up with no network.
class EmbeddedService final : public QObject {
    Q_OBJECT
public:
    // `overridesFile`: the user's own prefixes; empty: the data folder's overrides.tsv, if any.
    explicit EmbeddedService(QString dataDirectory, QString overridesFile = {},
                             QObject* parent = nullptr);
    ~EmbeddedService() override;

    // Binds the port and starts serving; the data loads on the service's thread. Returns the
    // base address, or an empty one when no port could be bound.
    QUrl start();
    // Lookups without HTTP, into the same service; after start().
    LookupChannel* directChannel() const;

signals:
    // The data could not be loaded; lookups then fail, the version service still answers.
    void dataFailed(const QString& error);
    // The user's overrides file was refused as a whole; lookups answer from the other data.
    // `reason` is for the user, in Chinese: the file, and what is wrong where.
    void overridesRefused(const QString& reason);

private:
    QString m_dataDirectory;
    QString m_overridesFile;
    std::unique_ptr<LookupService> m_service;
    std::unique_ptr<HttpServer> m_server;
    std::promise<void> m_loaded;
    std::unique_ptr<DirectLookupChannel> m_direct;
    std::thread m_thread;
};
