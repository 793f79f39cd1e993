// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class PrometheusText;

// A request as the server hands it on: its head checked, its body read whole.
struct HttpRequest {
    std::string_view method;
    std::string_view target;
    std::string_view body;
    std::string_view peer; // the connection's address; "-" when the socket could not say
    // Writes the server's own figures (requests, latencies, connections) into a page of metrics.
    const std::function<void(PrometheusText&)>& serverFigures;
};

struct HttpReply {
    static constexpr std::string_view Json = "application/json; charset=utf-8";

    int status = 200;
    std::string body = {};
    std::string_view contentType = Json; // static text
    // More header fields, each "Name: value\r\n" (a Content-Disposition, a Retry-After).
    std::string fields = {};
    // Work too long for a serving thread (a reload): the connection waits for it and is never
    // closed for room meanwhile; the reply it hands to `done`, on any thread, is the answer.
    std::function<void(std::function<void(HttpReply)> done)> later = {};
};

// What the server serves: it knows the endpoints by index alone, and their names for its counts.
class HttpEndpoints {
public:
    virtual ~HttpEndpoints() = default;
    // Each endpoint's name in the metrics; the last one counts every target no route serves.
    virtual std::span<const std::string_view> names() const = 0;
    // The endpoint that serves `target` (a path, maybe with a query).
    virtual std::size_t endpointOf(std::string_view target) const = 0;
    // Safe from any serving thread at once.
    virtual HttpReply answer(std::size_t endpoint, const HttpRequest& request) const = 0;
};
