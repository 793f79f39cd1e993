// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmbeddedService.h"

#include "Endpoints.h"
#include "answers/LookupService.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "http/HttpServer.h"

#include <QMetaObject>
#include <new>
#ifdef __GLIBC__
#include <malloc.h>
#endif

EmbeddedService::EmbeddedService(QString dataDirectory, QString overridesFile, QObject* parent)
    : QObject(parent), m_dataDirectory(std::move(dataDirectory)),
      m_overridesFile(std::move(overridesFile))
{
}

EmbeddedService::~EmbeddedService()
{
    std::call_once(m_loadAskedOnce, [this] { m_loadAsked.set_value(false); });
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void EmbeddedService::loadData()
{
    std::call_once(m_loadAskedOnce, [this] { m_loadAsked.set_value(true); });
}

QUrl EmbeddedService::start(Load load)
{
    // The data loads on the service's thread; requests that come sooner wait in the listen queue.
    m_service = std::make_unique<LookupService>(nullptr, ServiceSettings{});
    m_endpoints = std::make_unique<Endpoints>(*m_service);
    m_server = std::make_unique<HttpServer>(*m_endpoints, HttpServer::Logging::Off,
                                            HttpServer::Threads{1});
    const Expected<int, std::string> port = m_server->listen("127.0.0.1", 0);
    if (!port)
        return {};
    if (load == Load::AtOnce)
        loadData();
    m_thread = std::thread([this, asked = m_loadAsked.get_future()]() mutable {
        if (!asked.get()) {
            m_loaded.set_value();
            return;
        }
        Expected<NumberData::Loaded, std::string> loaded =
            NumberData::load(NumberDataFiles::files(m_dataDirectory, m_overridesFile));
        if (loaded)
            m_service->setData(std::make_shared<const NumberData>(std::move(loaded->data)));
#ifdef __GLIBC__
        // What the load built and dropped goes back to the system, not kept for later: a third
        // less memory in use, and less for the program to give back when it ends.
        malloc_trim(0);
#endif
        m_loaded.set_value();
        // Lookups asked before now wait, on the window's thread.
        QMetaObject::invokeMethod(this, &EmbeddedService::dataLoaded, Qt::QueuedConnection);
        if (!loaded) {
            QMetaObject::invokeMethod(
                this,
                [this, why = QString::fromStdString(loaded.reason())] { emit dataFailed(why); },
                Qt::QueuedConnection);
        } else if (loaded->overridesRefused) {
            const QString file = QString::fromStdString(
                NumberDataFiles::files(m_dataDirectory, m_overridesFile).overrides);
            QMetaObject::invokeMethod(
                this,
                [this, file, problem = loaded->overridesRefused->problem] {
                    emit overridesRefused(file, problem);
                },
                Qt::QueuedConnection);
        }
        m_server->run();
    });
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(*port));
}

const LookupService* EmbeddedService::service() const
{
    return m_thread.joinable() ? m_service.get() : nullptr;
}
