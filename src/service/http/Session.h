// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <vector>

class ConnectionTable;
class HttpEndpoints;
class HttpMetrics;
class PrometheusText;

// What every connection of one server shares.
struct ServerState {
    const HttpEndpoints& endpoints;
    bool log;
    ConnectionTable& connections;
    HttpMetrics& metrics;
    std::atomic<bool>& stopping;
    // Called when the last open connection has closed.
    std::function<void()> allClosed;
    // The server's figures for a page of metrics.
    std::function<void(PrometheusText&)> serverFigures;
    // Peers whose X-Forwarded-For names the client in the log (a proxy in front).
    std::vector<boost::asio::ip::address> trustedProxies = {};
};

// Serves an accepted connection on its socket's own executor, until either side stops: as plain
// HTTP, or as HTTPS once the client speaks when `tls` is given. From that executor only.
void startSession(boost::asio::ip::tcp::socket socket, const ServerState& state,
                  boost::asio::ssl::context* tls);
