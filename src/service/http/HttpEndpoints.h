// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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
    std::string_view contentType;
    // Writes the server's own figures (requests, latencies, connections) into a page of metrics.
    const std::function<void(PrometheusText&)>& serverFigures;
};

// A body made while it goes out (a batch's rows): the server asks for the next piece once the
// last is written, and lets go of the body when the client has gone, which its maker then sees.
class HttpBodyStream {
public:
    virtual ~HttpBodyStream() = default;
    // `ready` runs once, on any thread, with the next piece; an empty one ends the body, and none
    // says the maker failed: the answer is then cut short, so the client cannot take it for whole.
    virtual void next(std::function<void(std::optional<std::string> piece)> ready) = 0;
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
    // In place of `body`: sent in pieces as they are made (chunked), however long it takes, so
    // long as the client keeps reading.
    std::shared_ptr<HttpBodyStream> stream = {};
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
    // The most body a request for `endpoint` may carry; past it the answer is 413.
    virtual std::size_t bodyLimit(std::size_t endpoint) const = 0;
    // A refusal known from the head alone, before a body is read (the peer may not use the
    // endpoint, it has no room now): the connection then closes, its body unread.
    virtual std::optional<HttpReply> refuseHead(std::size_t endpoint,
                                                const HttpRequest& head) const = 0;
    // The body of the server's own refusal of a request for `endpoint` with `status`.
    virtual std::string refusalBody(std::size_t endpoint, int status) const = 0;
};
