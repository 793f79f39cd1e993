// lumivo-service: the lookup and version service as a standalone HTTP or HTTPS server.
#include "LookupService.h"
#include "NumberData.h"
#include "NumberDataFiles.h"
#include "ServiceOptions.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <pthread.h>
#include <thread>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ParsedServiceOptions parsed = parseServiceOptions(arguments);
    if (parsed.exitNow) {
        std::fputs(parsed.output.toLocal8Bit().constData(), parsed.exitCode ? stderr : stdout);
        return parsed.exitCode;
    }
    QCoreApplication app(argc, argv); // for the program's folder, where the data lives
    ServiceOptions options = parsed.options;

    const QString dataDirectory = options.dataDirectory.isEmpty()
                                      ? NumberDataFiles::defaultDirectory()
                                      : options.dataDirectory;
    std::string error;
    std::optional<NumberData> data =
        NumberData::load(NumberDataFiles::geocodes(dataDirectory).toStdString(),
                         NumberDataFiles::carrier(dataDirectory).toStdString(), error);
    if (!data) {
        std::fprintf(stderr, "lumivo-service: %s\n", error.c_str());
        return 1;
    }
    options.settings.updateTime = NumberDataFiles::releaseTime();
    const std::size_t ranges = data->rangeCount();

    std::unique_ptr<httplib::Server> server;
    const bool tls = !options.tlsCert.isEmpty();
    if (tls) {
        auto secure = std::make_unique<httplib::SSLServer>(options.tlsCert.toLocal8Bit().constData(),
                                                           options.tlsKey.toLocal8Bit().constData());
        if (!secure->is_valid()) {
            std::fprintf(stderr, "lumivo-service: cannot use the TLS certificate or key\n");
            return 2;
        }
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    const int threads = options.threads;
    server->new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };

    const LookupService service(std::make_shared<const NumberData>(std::move(*data)),
                                options.settings);
    service.install(*server);

    // SIGINT and SIGTERM are taken by one thread that stops the server; no handler runs inside
    // the server's own threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string host = options.host.toStdString();
    int port = options.port;
    if (port == 0)
        port = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "lumivo-service: cannot listen on %s:%d\n", host.c_str(), options.port);
        return 1;
    }
    std::fprintf(stderr, "lumivo-service: listening on %s://%s:%d (%zu ranges of number data)\n",
                 tls ? "https" : "http", host.c_str(), port, ranges);
    std::fflush(stderr);

    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server->stop();
    });
    server->listen_after_bind();
    // Wake the stopper if the server ended by itself.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::fprintf(stderr, "lumivo-service: stopped\n");
    return 0;
}
