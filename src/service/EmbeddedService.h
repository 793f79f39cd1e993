// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data/PrefixOverrides.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class Endpoints;
class HttpServer;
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

    // When the service's thread loads the data.
    enum class Load {
        AtOnce,
        // At the first loadData(): a window can draw first, without the load taking turns
        // with it on a busy machine. Requests wait in the listen queue until then.
        WhenAsked,
    };
    // Binds the port and starts serving; the data loads on the service's thread. Returns the
    // base address, or an empty one when no port could be bound.
    QUrl start(Load load = Load::AtOnce);
    // Lets a start(Load::WhenAsked) load the data; later calls do nothing.
    void loadData();
    // The service itself, for lookups without HTTP; null until start() has bound its port.
    const LookupService* service() const;
    // Ready once the data has loaded, or failed to, on the service's thread.
    std::shared_future<void> loaded() const { return m_loadedFuture; }

signals:
    // The load has ended, told on this object's thread; loaded() is ready by then.
    void dataLoaded();
    // The data could not be loaded; lookups then fail, the version service still answers.
    void dataFailed(const QString& error);
    // The user's overrides file was refused as a whole; lookups answer from the other data.
    // `problem` says what is wrong where, for the window to word.
    void overridesRefused(const QString& file, const OverridesProblem& problem);

private:
    QString m_dataDirectory;
    QString m_overridesFile;
    std::unique_ptr<LookupService> m_service;
    std::unique_ptr<Endpoints> m_endpoints;
    std::unique_ptr<HttpServer> m_server;
    std::promise<bool> m_loadAsked; // false: the service ends before it was asked to load
    std::once_flag m_loadAskedOnce;
    std::promise<void> m_loaded;
    std::shared_future<void> m_loadedFuture = m_loaded.get_future().share();
    std::thread m_thread;
};
