// lumivo-service: the lookup and version service as a standalone HTTP or HTTPS server.
#include "HttpServer.h"
#include "LookupService.h"
#include "NumberData.h"
#include "NumberDataFiles.h"
#include "ServiceOptions.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>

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

    const LookupService service(std::make_shared<const NumberData>(std::move(*data)),
                                options.settings);
    std::optional<HttpServer::Tls> tls;
    if (!options.tlsCert.isEmpty())
        tls = HttpServer::Tls{options.tlsCert.toStdString(), options.tlsKey.toStdString()};
    HttpServer server(service, !options.settings.quiet, options.threads, tls);
    if (!server.tlsReady(error)) {
        std::fprintf(stderr, "lumivo-service: cannot use the TLS certificate or key (%s)\n",
                     error.c_str());
        return 2;
    }

    const std::string host = options.host.toStdString();
    const int port = server.listen(host, options.port, error);
    if (port == 0) {
        std::fprintf(stderr, "lumivo-service: cannot listen on %s:%d (%s)\n", host.c_str(),
                     options.port, error.c_str());
        return 1;
    }
    server.stopOnSignals();
    std::fprintf(stderr, "lumivo-service: listening on %s://%s:%d (%zu ranges of number data)\n",
                 tls ? "https" : "http", host.c_str(), port, ranges);
    std::fflush(stderr);

    server.run();
    std::fprintf(stderr, "lumivo-service: stopped\n");
    return 0;
}
