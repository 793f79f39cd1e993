// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceMetrics.h"

#include "NumberData.h"
#include "PrometheusText.h"

#include <algorithm>

ServiceMetrics::Endpoint ServiceMetrics::endpointOf(std::string_view target)
{
    // Matching ignores the query. find gives npos when there is no '?', and substr then keeps the
    // whole target, so "/healthz" and "/healthz?x=1" both give Healthz. Paths match exactly, so
    // "/healthz/" is Other.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/index.php/Index/check_phone")
        return Endpoint::CheckPhone;
    if (path == "/index.php/Index/soft_version")
        return Endpoint::SoftVersion;
    if (path == "/healthz")
        return Endpoint::Healthz;
    if (path == "/metrics")
        return Endpoint::Metrics;
    if (path == "/admin/reload")
        return Endpoint::AdminReload;
    return Endpoint::Other;
}

std::string_view ServiceMetrics::nameOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::CheckPhone:
        return "check_phone";
    case Endpoint::SoftVersion:
        return "soft_version";
    case Endpoint::Healthz:
        return "healthz";
    case Endpoint::Metrics:
        return "metrics";
    case Endpoint::AdminReload:
        return "admin_reload";
    // The default case covers Other and the Count sentinel, so any enum value gets a label.
    default:
        return "other";
    }
}

// The index is a thread_local inside a member function, so it is fixed per thread across all
// ServiceMetrics objects and is drawn from the counter of whichever object that thread asks first.
// The ninth thread gets 8 % 8 = 0 and shares shard 0.
ServiceMetrics::Shard& ServiceMetrics::shard()
{
    // A thread keeps the shard it first took; one thread counting for two servers (tests) is
    // still counted right, only shared.
    thread_local const std::size_t mine = m_nextShard.fetch_add(1, std::memory_order_relaxed);
    return m_shards[mine % Shards];
}

template <typename Read> std::uint64_t ServiceMetrics::sum(Read read) const
{
    // Each shard's counter is read once, one after another, with relaxed order, so the total is
    // not taken at a single instant across shards.
    std::uint64_t total = 0;
    for (const Shard& each : m_shards)
        total += read(each).load(std::memory_order_relaxed);
    return total;
}

void ServiceMetrics::countRequest(Endpoint endpoint, int status, std::chrono::nanoseconds took)
{
    Shard& counts = shard();
    // Statuses outside 100 to 599 are clamped to the nearest end: 404 becomes index 304, 42 counts
    // as 100 and 700 counts as 599.
    const int index = std::clamp(status, FirstStatus, FirstStatus + Statuses - 1) - FirstStatus;
    counts.requests[std::size_t(endpoint)][std::size_t(index)].fetch_add(
        1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    // lower_bound picks the first bound not below the time, so a time equal to a bound lands in
    // that bound's bucket. For example, 0.0003 s goes to index 3 (0.0005), and anything over 5 s
    // goes to index 14, the extra bucket past the last bound.
    const auto bucket =
        std::size_t(std::lower_bound(Bounds.begin(), Bounds.end(), seconds) - Bounds.begin());
    counts.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds 0 instead of wrapping the unsigned total.
    counts.nanoseconds.fetch_add(std::uint64_t(std::max<std::int64_t>(0, took.count())),
                                 std::memory_order_relaxed);
}

void ServiceMetrics::countUnanswered(Endpoint endpoint)
{
    shard().unanswered[std::size_t(endpoint)].fetch_add(1, std::memory_order_relaxed);
}

// Reload counts are plain atomics outside the shards; text() reads them directly.
void ServiceMetrics::countReload(bool loaded)
{
    (loaded ? m_reloaded : m_reloadsFailed).fetch_add(1, std::memory_order_relaxed);
}

std::string ServiceMetrics::text(const Gauges& gauges) const
{
    PrometheusText out;
    out.family("lumivo_http_requests_total", "counter",
               "Answered HTTP requests by endpoint and status.");
    for (std::size_t endpoint = 0; endpoint < Endpoints; ++endpoint)
        for (int status = 0; status < Statuses; ++status) {
            // The lambda returns a reference to the atomic, so sum does the load itself.
            const std::uint64_t count = sum([endpoint, status](const Shard& each) -> auto& {
                return each.requests[endpoint][std::size_t(status)];
            });
            // Pairs with a zero count are left out, so only endpoint and status pairs seen so far
            // appear, not every endpoint times 500 codes.
            if (count == 0)
                continue;
            const std::string code = std::to_string(FirstStatus + status);
            out.sample("lumivo_http_requests_total",
                       {{"endpoint", nameOf(Endpoint(endpoint))}, {"status", code}}, count);
        }

    out.family("lumivo_http_requests_unanswered_total", "counter",
               "Requests read whose answer never reached the client: its connection was closed "
               "to make room, or the client stopped reading.");
    for (std::size_t endpoint = 0; endpoint < Endpoints; ++endpoint)
        if (const std::uint64_t count =
                sum([endpoint](const Shard& each) -> auto& { return each.unanswered[endpoint]; }))
            out.sample("lumivo_http_requests_unanswered_total",
                       {{"endpoint", nameOf(Endpoint(endpoint))}}, count);

    // Read the buckets first: a request counted meanwhile shows up in the next scrape whole.
    std::array<std::uint64_t, Bounds.size() + 1> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = sum([i](const Shard& each) -> auto& { return each.buckets[i]; });
    out.family("lumivo_http_request_duration_seconds", "histogram",
               "Time from a request's complete head to its answer going out.");
    // The sum is the nanosecond total over all shards divided by 1e9, so 1,500,000,000 ns gives
    // 1.5.
    out.histogram("lumivo_http_request_duration_seconds", {}, Bounds, counts,
                  double(sum([](const Shard& each) -> auto& { return each.nanoseconds; })) / 1e9);

    out.family("lumivo_http_open_connections", "gauge", "Client connections open now.");
    out.sample("lumivo_http_open_connections", {}, std::uint64_t(gauges.openConnections));
    out.family("lumivo_http_busy_connections", "gauge",
               "Open connections with a request under way (read in part, or being answered).");
    out.sample("lumivo_http_busy_connections", {}, std::uint64_t(gauges.busyConnections));
    out.family(
        "lumivo_http_connections_evicted_total", "counter",
        "Connections closed at the connection cap to make room for a new one, by what they "
        "were doing: idle, or stalled in a handshake or request head, a body, or an answer the "
        "client did not read.");
    // The eviction and wait counts come from the caller's Gauges and are written even when they
    // are zero.
    out.sample("lumivo_http_connections_evicted_total", {{"state", "idle"}}, gauges.evictedIdle);
    out.sample("lumivo_http_connections_evicted_total", {{"state", "head"}}, gauges.evictedHead);
    out.sample("lumivo_http_connections_evicted_total", {{"state", "body"}}, gauges.evictedBody);
    out.sample("lumivo_http_connections_evicted_total", {{"state", "answer"}},
               gauges.evictedAnswer);
    out.family("lumivo_http_connections_waited_total", "counter",
               "New connections that waited at the cap, unread, until one open had stalled.");
    out.sample("lumivo_http_connections_waited_total", {}, gauges.waitedConnections);

    out.family("lumivo_data_loaded", "gauge", "1 when number data is loaded and lookups answer.");
    out.sample("lumivo_data_loaded", {}, std::uint64_t(gauges.data ? 1 : 0));
    out.family("lumivo_data_source_release_time_seconds", "gauge",
               "Release of each number data source now served, seconds since 1970.");
    // While gauges.data is null, the two per-source families get their header but no samples.
    if (gauges.data)
        for (const NumberData::Source& source : gauges.data->sources())
            out.sample("lumivo_data_source_release_time_seconds", {{"source", source.name}},
                       double(source.released));
    out.family("lumivo_data_source_prefixes", "gauge", "Prefixes each data source brought.");
    if (gauges.data)
        for (const NumberData::Source& source : gauges.data->sources())
            out.sample("lumivo_data_source_prefixes", {{"source", source.name}},
                       std::uint64_t(source.prefixes));
    out.family("lumivo_data_reloads_total", "counter",
               "Reloads of the number data; a failed one keeps the data served before.");
    // Each reload counter is loaded once with relaxed order, so ok and failed are not read at one
    // instant.
    out.sample("lumivo_data_reloads_total", {{"result", "ok"}},
               m_reloaded.load(std::memory_order_relaxed));
    out.sample("lumivo_data_reloads_total", {{"result", "failed"}},
               m_reloadsFailed.load(std::memory_order_relaxed));

    out.family("lumivo_log_lines_dropped_total", "counter",
               "Log lines dropped because stderr could not keep up.");
    // The dropped-line count comes from the caller, not from these shards.
    out.sample("lumivo_log_lines_dropped_total", {}, gauges.droppedLogLines);
    return out.text();
}
