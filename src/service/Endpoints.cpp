// SPDX-License-Identifier: GPL-3.0-or-later
#include "Endpoints.h"

#include "answers/LookupService.h"
#include "data/DataReloader.h"
#include "http/PrometheusText.h"
#include "http/RequestHead.h"
#include "http/RequestLog.h"

#include <vector>

namespace {

enum class Methods { GetOrHead, Post };

} // namespace

struct Endpoints::Route {
    std::string_view path;
    std::string_view name; // in the metrics
    Methods methods;
    HttpReply (Endpoints::*answer)(const HttpRequest&) const;
};

// The service's paths: adding one is a row here and the function that answers it.
const Endpoints::Route Endpoints::Routes[] = {
    {"/index.php/Index/check_phone", "check_phone", Methods::GetOrHead, &Endpoints::checkPhone},
    {"/index.php/Index/soft_version", "soft_version", Methods::Post, &Endpoints::softVersion},
    {"/healthz", "healthz", Methods::GetOrHead, &Endpoints::health},
    {"/metrics", "metrics", Methods::GetOrHead, &Endpoints::metrics},
    {"/admin/reload", "admin_reload", Methods::Post, &Endpoints::reload},
};

// The endpoint of the targets no route serves, after the routes.
const std::size_t Endpoints::NoRoute = std::size(Routes);

namespace {

std::string_view queryOf(std::string_view target)
{
    const std::size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

HttpReply fromService(LookupService::Reply reply)
{
    return {reply.status, std::move(reply.body)};
}

} // namespace

Endpoints::Endpoints(const LookupService& service, DataReloader* reloader)
    : m_service(service), m_reloader(reloader)
{
}

std::span<const std::string_view> Endpoints::names() const
{
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> names;
        for (const Route& route : Routes)
            names.push_back(route.name);
        names.push_back("other");
        return names;
    }();
    return names;
}

std::size_t Endpoints::endpointOf(std::string_view target) const
{
    const std::string_view path = target.substr(0, target.find('?'));
    for (std::size_t i = 0; i < NoRoute; ++i)
        if (Routes[i].path == path)
            return i;
    return NoRoute;
}

HttpReply Endpoints::answer(std::size_t endpoint, const HttpRequest& request) const
{
    if (endpoint >= NoRoute || !serves(Routes[endpoint]))
        return {404, "{\"code\":404}"};
    const Route& route = Routes[endpoint];
    const bool allowed = route.methods == Methods::Post
                             ? request.method == "POST"
                             : request.method == "GET" || request.method == "HEAD";
    if (!allowed)
        return {405, "{\"code\":405}"};
    return (this->*route.answer)(request);
}

// Without a reloader, as in the program's own service, there is nothing to reload.
bool Endpoints::serves(const Route& route) const
{
    return route.answer != &Endpoints::reload || m_reloader;
}

HttpReply Endpoints::answer(std::string_view method, std::string_view target, std::string_view body,
                            std::string_view peer) const
{
    static const std::function<void(PrometheusText&)> noServer = [](PrometheusText&) {};
    return answer(endpointOf(target), {method, target, body, peer, noServer});
}

HttpReply Endpoints::checkPhone(const HttpRequest& request) const
{
    const std::string_view query = queryOf(request.target);
    return fromService(m_service.checkPhone(formValue(query, "tel"), formValue(query, "token")));
}

HttpReply Endpoints::softVersion(const HttpRequest& request) const
{
    return fromService(m_service.softVersion(formValue(request.body, "sn")));
}

HttpReply Endpoints::health(const HttpRequest&) const
{
    return fromService(m_service.health());
}

HttpReply Endpoints::metrics(const HttpRequest& request) const
{
    PrometheusText out;
    request.serverFigures(out);
    const std::shared_ptr<const NumberData> data = m_service.data();
    out.family("lumivo_data_loaded", "gauge", "1 when number data is loaded and lookups answer.");
    out.sample("lumivo_data_loaded", {}, std::uint64_t(data ? 1 : 0));
    out.family("lumivo_data_source_release_time_seconds", "gauge",
               "Release of each number data source now served, seconds since 1970.");
    if (data)
        for (const NumberData::Source& source : data->sources())
            out.sample("lumivo_data_source_release_time_seconds", {{"source", source.name}},
                       double(source.released));
    out.family("lumivo_data_source_prefixes", "gauge", "Prefixes each data source brought.");
    if (data)
        for (const NumberData::Source& source : data->sources())
            out.sample("lumivo_data_source_prefixes", {{"source", source.name}},
                       std::uint64_t(source.prefixes));
    out.family("lumivo_data_reloads_total", "counter",
               "Reloads of the number data; a failed one keeps the data served before.");
    out.sample("lumivo_data_reloads_total", {{"result", "ok"}},
               m_reloader ? m_reloader->reloaded() : 0);
    out.sample("lumivo_data_reloads_total", {{"result", "failed"}},
               m_reloader ? m_reloader->refused() : 0);

    out.family("lumivo_log_lines_dropped_total", "counter",
               "Log lines dropped because stderr could not keep up.");
    out.sample("lumivo_log_lines_dropped_total", {}, RequestLog::instance().droppedTotal());
    return {200, out.text(), "text/plain; version=0.0.4; charset=utf-8"};
}

// Loading takes tens of milliseconds: it runs on the reloader's thread, never a serving one.
HttpReply Endpoints::reload(const HttpRequest& request) const
{
    if (!isLoopbackAddress(request.peer))
        return {403, "{\"code\":403,\"msg\":\"reload only from the service's own host\"}"};
    return {.later = [reloader = m_reloader](std::function<void(HttpReply)> done) {
        reloader->reload([done = std::move(done)](const DataReloader::Result& result) {
            done({result ? 200 : 500,
                  std::string("{\"reloaded\":") + (result ? "true" : "false") +
                      ",\"msg\":" + jsonString(result ? *result : result.reason()) + "}"});
        });
    }};
}
