// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HttpEndpoints;

// The service's HTTP/1.1 server (Boost.Beast on Asio): keep-alive connections, bounded headers,
// bodies and read times, one gathered write per answer in the request's HTTP version, optional
// TLS ended with close_notify.
class HttpServer {
public:
    struct Tls {
        std::string certificateFile;
        std::string keyFile;
    };

    enum class Logging {
        Off,
        // A line per request, and per failed handshake or read other than a client leaving, to
        // stderr.
        PerRequest,
    };

    // How many threads serve connections; each serves its own. Fewer than one is one.
    struct Threads {
        int count = 1;
    };

    // Serves `endpoints`, which must outlive the server. Without `tls` it speaks plain HTTP.
    HttpServer(const HttpEndpoints& endpoints, Logging logging, Threads threads,
               std::optional<Tls> tls = {});
    ~HttpServer();

    // Fails when the TLS files cannot be used.
    Expected<void, std::string> tlsReady() const;
    // Binds and listens on a numeric host as PeerAddress reads it; port 0 picks a free one. Gives
    // the port.
    Expected<int, std::string> listen(const std::string& host, int port);
    // Serves until stop(); returns when every thread has ended.
    void run();
    // Stops at once, dropping open connections. Safe from any thread; also before run().
    void stop();
    // SIGINT and SIGTERM stop accepting, let the requests in flight be answered (for
    // HttpLimits::DrainTime at most), then stop; a second one stops at once.
    void stopOnSignals();
    // Runs `handler` on a serving thread each time the signal `number` comes. Before run().
    void onSignal(int number, std::function<void()> handler);
    // Requests from these peers are logged with the last address of their X-Forwarded-For: the
    // client a proxy in front saw. Access to /admin/ still goes by the peer alone. Before run().
    // Refused, keeping none, when one is not an address PeerAddress reads.
    Expected<void, std::string> setTrustedProxies(const std::vector<std::string>& addresses);
    // Past `count` open connections the oldest idle one is closed to make room for a new one,
    // or the new one is closed when none is idle. Before listen().
    void setMaxConnections(std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
