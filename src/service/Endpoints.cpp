// SPDX-License-Identifier: GPL-3.0-or-later
#include "Endpoints.h"

#include "BatchApi.h"
#include "answers/LookupService.h"
#include "data/DataReloader.h"
#include "http/HttpLimits.h"
#include "http/PrometheusText.h"
#include "http/RequestHead.h"
#include "http/RequestLog.h"
#include "web/WebAssets.h"

#include <algorithm>
#include <array>

namespace {

// A row answers either GET and HEAD or POST alone; answer() gives 405 for any other method.
enum class Methods { GetOrHead, Post };
// Who a row answers: anyone, or the team's peers inside --web-allow (the page and batch API).
enum class Access { Anyone, Web };

using Parts = Endpoints::Parts;

// Everything after the first '?', or an empty view when there is none: "/x?tel=1&token=2" gives
// "tel=1&token=2".
std::string_view queryOf(std::string_view target)
{
    const std::size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

// Carries the service's status and body over unchanged, moving the body rather than copying it.
HttpReply fromService(LookupService::Reply reply)
{
    return {reply.status, std::move(reply.body)};
}

// Both fields come from the query string; the body of a lookup is ignored.
HttpReply checkPhone(const Parts& parts, const HttpRequest& request)
{
    const std::string_view query = queryOf(request.target);
    return fromService(
        parts.service.checkPhone(formValue(query, "tel"), formValue(query, "token")));
}

// The sn field is read from the body as form text, whatever content type the client named.
HttpReply softVersion(const Parts& parts, const HttpRequest& request)
{
    return fromService(parts.service.softVersion(formValue(request.body, "sn")));
}

HttpReply health(const Parts& parts, const HttpRequest&)
{
    return fromService(parts.service.health());
}

// Exposition text: first the server's own figures through request.serverFigures, then the data and
// reload families. Each family is declared even when it has no samples, so its name is always
// present.
HttpReply metrics(const Parts& parts, const HttpRequest& request)
{
    PrometheusText out;
    request.serverFigures(out);
    // One pointer serves both loops below, so the sources listed under release time and under
    // prefixes come from the same data.
    const std::shared_ptr<const NumberData> data = parts.service.data();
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
    // Without a reloader both counters read 0 rather than being left out.
    out.sample("lumivo_data_reloads_total", {{"result", "ok"}},
               parts.reloader ? parts.reloader->reloaded() : 0);
    out.sample("lumivo_data_reloads_total", {{"result", "failed"}},
               parts.reloader ? parts.reloader->refused() : 0);

    out.family("lumivo_log_lines_dropped_total", "counter",
               "Log lines dropped because stderr could not keep up.");
    out.sample("lumivo_log_lines_dropped_total", {}, RequestLog::instance().droppedTotal());
    // Version 0.0.4 is the Prometheus text exposition format.
    return {200, out.text(), "text/plain; version=0.0.4; charset=utf-8"};
}

// Loading takes tens of milliseconds: it runs on the reloader's thread, never a serving one.
HttpReply reload(const Parts& parts, const HttpRequest& request)
{
    // Checked before anything else, so a remote peer gets 403 without a reload being queued.
    if (!isLoopbackAddress(request.peer))
        return {403, "{\"code\":403,\"msg\":\"reload only from the service's own host\"}"};
    // parts.reloader is never null here, because serves() hides this route when there is no
    // reloader.
    return {.later = [reloader = parts.reloader](std::function<void(HttpReply)> done) {
        reloader->reload([done = std::move(done)](const DataReloader::Result& result) {
            // The message is the reloader's own text on success or its reason on failure, escaped
            // as a JSON string.
            done({result ? 200 : 500,
                  std::string("{\"reloaded\":") + (result ? "true" : "false") +
                      ",\"msg\":" + jsonString(result ? *result : result.reason()) + "}"});
        });
    }};
}

// What every answer of the page and the API carries: no guessing at a body's type.
constexpr std::string_view WebFields = "X-Content-Type-Options: nosniff\r\n";

// The body is {"code":S,"msg":"..."}, with the reason turned to UTF-8 bytes before it is escaped.
std::string refusalJson(int status, const QString& reason)
{
    return "{\"code\":" + std::to_string(status) + ",\"msg\":" + jsonString(reason.toStdString()) +
           "}";
}

// Each extra field must end in CRLF, as WebFields and BusyFields do, because they are joined
// straight after the nosniff line.
HttpReply webRefusal(int status, const QString& reason, std::string_view fields = {})
{
    return {status, refusalJson(status, reason), HttpReply::Json,
            std::string(WebFields) + std::string(fields)};
}

// How long a client refused for room should wait before it asks again, in seconds.
constexpr std::string_view BusyFields = "Retry-After: 5\r\n";

// 503 with Retry-After; the message names the batch cap so the user knows why there is no room.
HttpReply batchesBusy(const BatchApi& batches)
{
    return webRefusal(503,
                      QStringLiteral("已有 %1 批号码在查询，请稍后再试").arg(batches.maxBatches()),
                      BusyFields);
}

// The content type and file name under which one output format goes out.
struct BatchForm {
    std::string_view contentType;
    std::string_view fileName; // empty: shown, not saved
};

// Zip archives take their name from the grouping; ndjson has no file name, so its rows show in the
// page instead of being saved. Text and any format not listed fall through to the GBK text file.
BatchForm formOf(const BatchApi::Output& output)
{
    switch (output.format) {
    case BatchApi::Format::Zip:
        switch (output.group) {
        case BatchApi::Group::Province:
            return {"application/zip", "lumivo-province.zip"};
        case BatchApi::Group::City:
            return {"application/zip", "lumivo-city.zip"};
        case BatchApi::Group::Carrier:
            break;
        }
        return {"application/zip", "lumivo-carrier.zip"};
    case BatchApi::Format::Ndjson:
        return {"application/x-ndjson; charset=utf-8", {}};
    case BatchApi::Format::Csv:
        return {"text/csv; charset=utf-8", "lumivo-result.csv"};
    case BatchApi::Format::Xlsx:
        return {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                "lumivo-result.xlsx"};
    case BatchApi::Format::Text:
        break;
    }
    return {"text/plain; charset=gbk", "lumivo-result.txt"};
}

// A refused start maps Busy to 503, TooLarge to 413, and Unreadable or any other reason to 422,
// each with the refusal's text.
HttpReply batchStarted(const BatchApi::Output& output, const BatchApi::Start& start,
                       const BatchApi& batches)
{
    if (!start) {
        switch (start.reason().why) {
        case BatchApi::Refusal::Busy:
            return batchesBusy(batches);
        case BatchApi::Refusal::TooLarge:
            return webRefusal(413, start.reason().reason);
        case BatchApi::Refusal::Unreadable:
            break;
        }
        return webRefusal(422, start.reason().reason);
    }
    const BatchForm form = formOf(output);
    std::string fields(WebFields);
    // Rows go out as they are made, through a proxy in front too.
    fields += "Cache-Control: no-store\r\nX-Accel-Buffering: no\r\n";
    // Only a named file gets an attachment header; ndjson therefore stays inline.
    if (!form.fileName.empty()) {
        fields += "Content-Disposition: attachment; filename=\"";
        fields += form.fileName;
        fields += "\"\r\n";
    }
    // The body is the stream the started batch produces, not a string built here.
    return {.status = 200,
            .contentType = form.contentType,
            .fields = std::move(fields),
            .stream = *start};
}

// A list looked up whole: the rows stream out as they are made, in the form asked for.
HttpReply batch(const Parts& parts, const HttpRequest& request)
{
    // Everything in the query is checked before any upload is queued. With no format the answer is
    // ndjson; format=zip also needs a group, and its inner files default to csv.
    BatchApi& batches = parts.web->batches;
    const std::string_view query = queryOf(request.target);
    const std::string name = formValue(query, "format");
    const std::optional<BatchApi::Format> format =
        BatchApi::formatOf(name.empty() ? "ndjson" : name);
    if (!format)
        return webRefusal(400, QStringLiteral("format 须为 ndjson、csv、xlsx、txt 或 zip，不是“%1”")
                                   .arg(QString::fromStdString(name)));
    BatchApi::Output output{*format};
    if (*format == BatchApi::Format::Zip) {
        const std::string group = formValue(query, "group");
        const std::optional<BatchApi::Group> by = BatchApi::groupOf(group);
        if (!by)
            return webRefusal(
                400, QStringLiteral("format=zip 须带 group=province、city 或 carrier，不是“%1”")
                         .arg(QString::fromStdString(group)));
        // Each file in the program's CSV unless asked otherwise.
        const std::string files = formValue(query, "files");
        const std::optional<BatchApi::Format> form =
            BatchApi::formatOf(files.empty() ? "csv" : files);
        // The files inside a zip may be csv, xlsx or txt; ndjson and a nested zip are refused.
        if (!form || *form == BatchApi::Format::Ndjson || *form == BatchApi::Format::Zip)
            return webRefusal(400, QStringLiteral("files 须为 csv、xlsx 或 txt，不是“%1”")
                                       .arg(QString::fromStdString(files)));
        output.group = *by;
        output.files = *form;
    }
    // A quick refusal when no room is left. run can still refuse with Busy, which batchStarted
    // turns into the same 503.
    if (batches.full())
        return batchesBusy(batches);
    // The deferred call owns copies of the content type and body, so it does not depend on the
    // request's views after answer returns. The batches reference relies on Web outliving the
    // endpoints.
    return {
        .later = [&batches, output, contentType = std::string(request.contentType),
                  body = std::string(request.body)](std::function<void(HttpReply)> done) mutable {
            batches.run(output, std::move(contentType), std::move(body),
                        [output, &batches, done = std::move(done)](BatchApi::Start start) {
                            done(batchStarted(output, start, batches));
                        });
        }};
}

// The team's page and the files it loads, as built into the binary.
HttpReply webFile(const Parts&, const HttpRequest& request)
{
    // The query is cut off before the lookup, so "/web/app.js?v=2" finds the same asset as
    // "/web/app.js".
    const WebAsset* file = WebAssets::find(request.target.substr(0, request.target.find('?')));
    if (!file)
        return {404, "{\"code\":404}", HttpReply::Json, std::string(WebFields)};
    // Page answers carry both the nosniff line and the assets' own fields.
    return {200, std::string(file->bytes), file->contentType,
            std::string(WebFields) + std::string(WebAssets::PageFields)};
}

// One row of the table; answer is a plain function so rows can be constexpr and compared by
// address.
struct Route {
    std::string_view path;
    std::string_view name; // in the metrics
    Methods methods;
    HttpReply (*answer)(const Parts& parts, const HttpRequest& request);
    // Rows default to being open to every peer.
    Access access = Access::Anyone;
};

// The service's paths: adding one is a row here and the function that answers it.
constexpr Route Routes[] = {
    {"/index.php/Index/check_phone", "check_phone", Methods::GetOrHead, checkPhone},
    {"/index.php/Index/soft_version", "soft_version", Methods::Post, softVersion},
    {"/healthz", "healthz", Methods::GetOrHead, health},
    {"/metrics", "metrics", Methods::GetOrHead, metrics},
    {"/admin/reload", "admin_reload", Methods::Post, reload},
    {"/api/v1/batch", "batch", Methods::Post, batch, Access::Web},
    // The team's page, one row a file of src/service/web/.
    {"/", "web_page", Methods::GetOrHead, webFile, Access::Web},
    {"/web/style.css", "web_style", Methods::GetOrHead, webFile, Access::Web},
    {"/web/app.js", "web_app", Methods::GetOrHead, webFile, Access::Web},
    {"/web/batch.js", "web_batch", Methods::GetOrHead, webFile, Access::Web},
    {"/web/table.js", "web_table", Methods::GetOrHead, webFile, Access::Web},
    {"/web/summary.js", "web_summary", Methods::GetOrHead, webFile, Access::Web},
    {"/web/exports.js", "web_exports", Methods::GetOrHead, webFile, Access::Web},
    {"/web/chart.umd.js", "web_chart", Methods::GetOrHead, webFile, Access::Web},
};
// The endpoint of the targets no route serves, after the routes.
constexpr std::size_t NoRoute = std::size(Routes);

// Without a reloader, as in the program's own service, there is nothing to reload; without the
// web settings (the program's own service, or --no-web) there is no page and no batch API.
bool serves(const Route& route, const Parts& parts)
{
    // Web rows depend only on the web settings being present.
    if (route.access == Access::Web)
        return parts.web != nullptr;
    // Every other row is served, except reload when there is no reloader; the route is recognised
    // by comparing its function pointer.
    return route.answer != reload || parts.reloader;
}

// A peer whose address does not parse is refused, and so is every peer when the allowed list is
// empty, since any_of over nothing is false.
bool peerAllowed(const Route& route, const Parts& parts, std::string_view peer)
{
    if (route.access == Access::Anyone)
        return true;
    const Expected<PeerAddress::Address, std::string> address = PeerAddress::parse(peer);
    return address && std::any_of(parts.web->allowed.begin(), parts.web->allowed.end(),
                                  [&](const PeerAddress::Network& network) {
                                      return network.contains(*address);
                                  });
}

} // namespace

// The parts are held by reference or pointer, not copied.
Endpoints::Endpoints(const LookupService& service, DataReloader* reloader, const Web* web)
    : m_parts{service, reloader, web}
{
}

// Index i here is the same index endpointOf returns, so metrics can name each endpoint.
std::span<const std::string_view> Endpoints::names() const
{
    // The routes' names, and "other" last for whatever no route serves.
    static constexpr auto names = [] {
        std::array<std::string_view, NoRoute + 1> names{};
        for (std::size_t i = 0; i < NoRoute; ++i)
            names[i] = Routes[i].name;
        // The extra last slot at NoRoute counts targets that no row matches.
        names[NoRoute] = "other";
        return names;
    }();
    return names;
}

// Only an exact match of the path before '?' counts: "/healthz?x=1" matches healthz, "/healthz/"
// gives NoRoute.
std::size_t Endpoints::endpointOf(std::string_view target) const
{
    const std::string_view path = target.substr(0, target.find('?'));
    for (std::size_t i = 0; i < NoRoute; ++i)
        if (Routes[i].path == path)
            return i;
    return NoRoute;
}

// Checks run in a fixed order: 404 for an unknown or unserved row, then 405 for the method, then
// 403 for the peer, and only then the row's function. A wrong method therefore gets 405 even from
// a peer outside --web-allow.
HttpReply Endpoints::answer(std::size_t endpoint, const HttpRequest& request) const
{
    if (endpoint >= NoRoute || !serves(Routes[endpoint], m_parts))
        return {404, "{\"code\":404}"};
    const Route& route = Routes[endpoint];
    const bool allowed = route.methods == Methods::Post
                             ? request.method == "POST"
                             : request.method == "GET" || request.method == "HEAD";
    if (!allowed)
        return {405, "{\"code\":405}"};
    if (!peerAllowed(route, m_parts, request.peer))
        return webRefusal(
            403, QStringLiteral("来访地址 %1 不在服务允许的范围（--web-allow）内")
                     .arg(QString::fromUtf8(request.peer.data(), qsizetype(request.peer.size()))));
    return route.answer(m_parts, request);
}

// Only a served batch row gets the batch API's own limit; every other endpoint, an unknown one
// included, gets HttpLimits::BodyBytes.
std::size_t Endpoints::bodyLimit(std::size_t endpoint) const
{
    if (endpoint < NoRoute && Routes[endpoint].answer == batch && serves(Routes[endpoint], m_parts))
        return m_parts.web->batches.maxBytes();
    return HttpLimits::BodyBytes;
}

// Called with the head alone, before the body is read. Only web rows can be refused here; a
// refused peer gets whatever answer() gives it, which may be 405 rather than 403.
std::optional<HttpReply> Endpoints::refuseHead(std::size_t endpoint, const HttpRequest& head) const
{
    if (endpoint >= NoRoute || Routes[endpoint].access != Access::Web ||
        !serves(Routes[endpoint], m_parts))
        return std::nullopt;
    // Worth saying before a large upload is read, not after.
    if (!peerAllowed(Routes[endpoint], m_parts, head.peer))
        return answer(endpoint, head);
    // A full batch API refuses a POST before a large upload is read.
    if (Routes[endpoint].answer == batch && head.method == "POST" && m_parts.web->batches.full())
        return batchesBusy(m_parts.web->batches);
    return std::nullopt;
}

std::string Endpoints::refusalBody(std::size_t endpoint, int status) const
{
    // A too-large batch upload gets a message that names the limit; every other status and
    // endpoint gets a bare {"code":N}.
    if (status == 413 && endpoint < NoRoute && Routes[endpoint].answer == batch &&
        serves(Routes[endpoint], m_parts))
        return refusalJson(status, QStringLiteral("上传的内容超过 %1 字节，服务最多接受这么多")
                                       .arg(m_parts.web->batches.maxBytes()));
    return "{\"code\":" + std::to_string(status) + "}";
}

HttpReply Endpoints::answer(std::string_view method, std::string_view target, std::string_view body,
                            std::string_view peer, std::string_view contentType) const
{
    // Empty figures mean /metrics answered this way shows only the data and reload families.
    static const std::function<void(PrometheusText&)> noServer = [](PrometheusText&) {};
    return answer(endpointOf(target), {method, target, body, peer, contentType, noServer});
}
