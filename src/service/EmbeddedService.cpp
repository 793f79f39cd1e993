#include "EmbeddedService.h"

#include "LookupService.h"
#include "NumberData.h"
#include "NumberDataFiles.h"

#include <QMetaObject>
#include <httplib.h>

EmbeddedService::EmbeddedService(QString dataDirectory, QObject* parent)
    : QObject(parent), m_dataDirectory(std::move(dataDirectory)),
      m_server(std::make_unique<httplib::Server>())
{
}

EmbeddedService::~EmbeddedService()
{
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QUrl EmbeddedService::start()
{
    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return {};
    // Connections made before the data is in wait in the listen queue.
    m_thread = std::thread([this] {
        std::string error;
        std::shared_ptr<const NumberData> data;
        if (auto loaded = NumberData::load(NumberDataFiles::geocodes(m_dataDirectory).toStdString(),
                                           NumberDataFiles::carrier(m_dataDirectory).toStdString(),
                                           error))
            data = std::make_shared<const NumberData>(std::move(*loaded));
        else
            QMetaObject::invokeMethod(
                this, [this, message = QString::fromStdString(error)] { emit dataFailed(message); },
                Qt::QueuedConnection);

        ServiceSettings settings;
        settings.updateTime = NumberDataFiles::releaseTime();
        settings.quiet = true;
        m_service = std::make_unique<LookupService>(std::move(data), settings);
        m_service->install(*m_server);
        // One request per connection: nothing then holds the program's exit in a keep-alive wait.
        m_server->set_keep_alive_max_count(1);
        m_server->listen_after_bind();
    });
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}
