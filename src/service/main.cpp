// SPDX-License-Identifier: GPL-3.0-or-later
// lumivo-service: the lookup and version service as a standalone HTTP or HTTPS server.
#include "Endpoints.h"
#include "ServiceOptions.h"
#include "answers/LookupService.h"
#include "batch/BatchRunner.h"
#include "data/DataReloader.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "http/HttpServer.h"
#include "http/RequestLog.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/resource.h>

namespace {

// A start-up that cannot go on: one line through the log's queue, as every other line goes, so a
// stderr nobody reads cannot hold the exit up past the flush's bound.
[[noreturn]] void fail(int exitCode, const std::string& line)
{
    RequestLog::instance().write("lumivo-service: " + line);
    RequestLog::instance().flush(std::chrono::seconds(2));
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

int main(int argc, char* argv[])
{
    const ParsedServiceOptions parsed = parseServiceOptions(CommandLine::arguments(argc, argv));
    if (parsed.exit.now)
        return CommandLine::finish(parsed.exit);
    // A reload asked for while the data first loads has nothing to do; by default it would end us.
    std::signal(SIGHUP, SIG_IGN);
    QCoreApplication app(argc, argv); // for the program's folder, where the data lives
    ServiceOptions options = parsed.options;

    const QString dataDirectory = options.dataDirectory.isEmpty()
                                      ? NumberDataFiles::defaultDirectory()
                                      : options.dataDirectory;
    const NumberData::Files dataFiles =
        NumberDataFiles::files(dataDirectory, options.overridesFile);
    Expected<NumberData::Loaded, std::string> loaded = NumberData::load(dataFiles);
    if (!loaded)
        fail(1, loaded.reason());
    NumberData::Loaded& data = *loaded;
    // Start-up lines go through the log's queue: a stderr that is full already must not hold
    // up the start.
    RequestLog& log = RequestLog::instance();
    if (data.overridesRefused)
        log.write("lumivo-service: overrides refused, serving without them: " +
                  data.overridesRefused->error);
    if (data.overridesEmpty)
        log.write("lumivo-service: serving without overrides: " + data.overridesEmpty->error);
    for (const NumberData::Source& source : data.data.sources())
        log.write("lumivo-service: number data " + source.name + ", released " +
                  std::to_string(source.released) + ", " + std::to_string(source.prefixes) +
                  " prefixes");

    LookupService service(std::make_shared<const NumberData>(std::move(data.data)),
                          options.settings);
    DataReloader reloader(
        [&service](std::shared_ptr<const NumberData> loaded) {
            service.setData(std::move(loaded));
        },
        dataFiles,
        [](const std::string& line) { RequestLog::instance().write("lumivo-service: " + line); });
    std::optional<BatchRunner> batches;
    std::optional<Endpoints::Web> web;
    if (options.web) {
        batches.emplace(service, BatchRunner::Settings{std::size_t(options.maxBatchBytes),
                                                       options.maxBatches > 0 ? options.maxBatches
                                                                              : options.threads});
        web.emplace(Endpoints::Web{{}, *batches});
        for (const std::string& block : options.webAllowed)
            web->allowed.push_back(*PeerAddress::Network::parse(block));
    }
    const Endpoints endpoints(service, &reloader, web ? &*web : nullptr);
    std::optional<HttpServer::Tls> tls;
    if (!options.tlsCert.isEmpty())
        tls = HttpServer::Tls{options.tlsCert.toStdString(), options.tlsKey.toStdString()};
    HttpServer server(endpoints,
                      options.settings.quiet ? HttpServer::Logging::Off
                                             : HttpServer::Logging::PerRequest,
                      HttpServer::Threads{options.threads}, tls);
    if (const Expected<void, std::string> ready = server.tlsReady(); !ready)
        fail(2, "cannot use the TLS certificate or key (" + ready.reason() + ")");

    // Every connection is a descriptor: take all the system allows, and stay a little below it
    // so that data files, the listener and each thread's own descriptors still fit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    std::size_t maxConnections = std::size_t(options.maxConnections);
    if (maxConnections == 0) {
        const rlim_t reserved = 16 + 4 * rlim_t(options.threads);
        maxConnections = files.rlim_cur == RLIM_INFINITY ? 1000000
                         : files.rlim_cur > reserved + 1 ? std::size_t(files.rlim_cur - reserved)
                                                         : 1;
    }
    server.setMaxConnections(maxConnections);
    if (const Expected<void, std::string> proxies =
            server.setTrustedProxies(options.trustedProxies);
        !proxies)
        fail(2, "--trusted-proxy: " + proxies.reason());

    const std::string host = options.host.toStdString();
    // As in a URL, an IPv6 host goes in brackets, or its colons would run into the port's.
    const std::string urlHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
    const Expected<int, std::string> port = server.listen(host, options.port);
    if (!port)
        fail(1, "cannot listen on " + urlHost + ":" + std::to_string(options.port) + " (" +
                    port.reason() + ")");
    server.stopOnSignals();
    server.onSignal(SIGHUP, [&reloader] { reloader.reload(); });
    log.write("lumivo-service: listening on " + std::string(tls ? "https" : "http") + "://" +
              urlHost + ":" + std::to_string(*port));

    server.run();
    RequestLog::instance().write(reloader.loading()
                                     ? "lumivo-service: stopped; the reload under way is abandoned"
                                     : "lumivo-service: stopped");
    // Bounded: with stderr a pipe nobody reads the log never drains, and stopping must not hang.
    RequestLog::instance().flush(std::chrono::seconds(2));
    // Every request is answered; a reload still running is abandoned, not waited for, so a slow
    // or stuck data file never holds up the stop.
    std::fflush(nullptr);
    std::_Exit(0);
}
