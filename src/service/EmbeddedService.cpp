// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmbeddedService.h"

#include "DirectLookupChannel.h"
#include "HttpServer.h"
#include "LookupService.h"
#include "NumberData.h"
#include "NumberDataFiles.h"

#include <QMetaObject>
#include <new>

EmbeddedService::EmbeddedService(QString dataDirectory, QString overridesFile, QObject* parent)
    : QObject(parent), m_dataDirectory(std::move(dataDirectory)),
      m_overridesFile(std::move(overridesFile))
{
}

EmbeddedService::~EmbeddedService()
{
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QUrl EmbeddedService::start()
{
    // The data loads on the service's thread; requests that come sooner wait in the listen queue.
    std::string error;
    m_service = std::make_unique<LookupService>(nullptr, ServiceSettings{});
    m_server = std::make_unique<HttpServer>(*m_service, false, 1);
    const int port = m_server->listen("127.0.0.1", 0, error);
    if (port == 0)
        return {};
    m_direct = std::make_unique<DirectLookupChannel>(*m_service, m_loaded.get_future().share());
    m_thread = std::thread([this] {
        NumberData::LoadReport report;
        std::optional<NumberData> loaded;
        try {
            loaded =
                NumberData::load(NumberDataFiles::files(m_dataDirectory, m_overridesFile), report);
        } catch (const std::bad_alloc&) {
            report.error = "out of memory while loading the number data";
        }
        if (loaded)
            m_service->setData(std::make_shared<const NumberData>(std::move(*loaded)));
        m_loaded.set_value();
        // Lookups asked before now wait in the channel, on the window's thread.
        QMetaObject::invokeMethod(
            this, [this] { m_direct->answerWaiting(); }, Qt::QueuedConnection);
        auto tell = [this](void (EmbeddedService::*signal)(const QString&),
                           const std::string& why) {
            QMetaObject::invokeMethod(
                this,
                [this, signal, text = QString::fromStdString(why)] { emit(this->*signal)(text); },
                Qt::QueuedConnection);
        };
        if (!loaded)
            tell(&EmbeddedService::dataFailed, report.error);
        else if (!report.overridesError.empty())
            tell(&EmbeddedService::overridesRefused, report.overridesError);
        m_server->run();
    });
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

LookupChannel* EmbeddedService::directChannel() const
{
    return m_direct.get();
}
