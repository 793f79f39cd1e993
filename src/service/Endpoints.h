// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "http/HttpEndpoints.h"
#include "http/PeerAddress.h"

#include <string>
#include <string_view>
#include <vector>

class BatchApi;
class DataReloader;
class LookupService;

// Every path the service serves, one row each in Endpoints.cpp: its method, its name in the
// metrics and what answers it. 404 for a path no row serves, 405 for a method its row refuses.
class Endpoints final : public HttpEndpoints {
public:
    // The team's web page and batch API, lumivo-service's alone: the peers that may use them.
    struct Web {
        std::vector<PeerAddress::Network> allowed;
        BatchApi& batches;
    };

    // What the endpoints answer from. Without a reloader /admin/reload is no path; without `web`
    // neither the page nor the batch API is.
    struct Parts {
        const LookupService& service;
        DataReloader* reloader = nullptr;
        const Web* web = nullptr;
    };

    // All must outlive the endpoints.
    explicit Endpoints(const LookupService& service, DataReloader* reloader = nullptr,
                       const Web* web = nullptr);

    std::span<const std::string_view> names() const override;
    std::size_t endpointOf(std::string_view target) const override;
    HttpReply answer(std::size_t endpoint, const HttpRequest& request) const override;
    std::size_t bodyLimit(std::size_t endpoint) const override;
    std::optional<HttpReply> refuseHead(std::size_t endpoint,
                                        const HttpRequest& head) const override;
    std::string refusalBody(std::size_t endpoint, int status) const override;

    // One request from `peer`, routed and answered as the server would, without the server's
    // figures: for tests, and for callers that have no socket.
    HttpReply answer(std::string_view method, std::string_view target, std::string_view body,
                     std::string_view peer = "127.0.0.1", std::string_view contentType = {}) const;

private:
    Parts m_parts;
};
