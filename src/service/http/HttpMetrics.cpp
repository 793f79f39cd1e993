// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpMetrics.h"

#include "PrometheusText.h"

#include <algorithm>
#include <string>

// Only the span is kept, not the names. Each shard gets names.size() × 500 request counters: with
// 5 endpoints, 2500 per shard across 8 shards.
HttpMetrics::HttpMetrics(std::span<const std::string_view> names) : m_names(names)
{
    // Zeroed: an atomic array made with new[] () is value-initialised.
    for (Shard& each : m_shards) {
        each.requests.reset(new std::atomic<std::uint64_t>[names.size() * Statuses]());
        each.unanswered.reset(new std::atomic<std::uint64_t>[names.size()]());
    }
}

HttpMetrics::Shard& HttpMetrics::shard()
{
    // A thread keeps the shard it first took; one thread counting for two servers (tests) is
    // still counted right, only shared.
    thread_local const std::size_t mine = m_nextShard.fetch_add(1, std::memory_order_relaxed);
    // The thread_local belongs to the function, not the object, so a thread uses the index it
    // first drew from whichever instance it counted in first. The ninth thread wraps around to
    // shard 0.
    return m_shards[mine % Shards];
}

// Adds relaxed loads across every shard; counts bumped during the walk may be partly included.
template <typename Read> std::uint64_t HttpMetrics::sum(Read read) const
{
    std::uint64_t total = 0;
    for (const Shard& each : m_shards)
        total += read(each).load(std::memory_order_relaxed);
    return total;
}

void HttpMetrics::countRequest(std::size_t endpoint, int status, std::chrono::nanoseconds took)
{
    Shard& counts = shard();
    // Out-of-range statuses are pinned to the ends: 42 counts as 100, 700 as 599. A 404 lands at
    // index 304.
    const int index = std::clamp(status, FirstStatus, FirstStatus + Statuses - 1) - FirstStatus;
    // No bound check: `endpoint` must be below names.size().
    counts.requests[endpoint * Statuses + std::size_t(index)].fetch_add(1,
                                                                        std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    // lower_bound picks the first bound not below the time, so a time equal to a bound falls in
    // that bucket. 0.0003 s goes to index 3 (0.0005); anything over 5 s goes to index 14, the
    // extra last bucket.
    const auto bucket =
        std::size_t(std::lower_bound(Bounds.begin(), Bounds.end(), seconds) - Bounds.begin());
    counts.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds nothing to the total time.
    counts.nanoseconds.fetch_add(std::uint64_t(std::max<std::int64_t>(0, took.count())),
                                 std::memory_order_relaxed);
}

void HttpMetrics::countUnanswered(std::size_t endpoint)
{
    shard().unanswered[endpoint].fetch_add(1, std::memory_order_relaxed);
}

void HttpMetrics::write(PrometheusText& out, const Gauges& gauges) const
{
    out.family("lumivo_http_requests_total", "counter",
               "Answered HTTP requests by endpoint and status.");
    for (std::size_t endpoint = 0; endpoint < m_names.size(); ++endpoint)
        for (int status = 0; status < Statuses; ++status) {
            const std::uint64_t count = sum([ endpoint, status ](const Shard& each) -> auto& {
                return each.requests[endpoint * Statuses + std::size_t(status)];
            });
            // Pairs never seen are left off the page.
            if (count == 0)
                continue;
            // The status is rebuilt from its index: index 304 gives "404".
            const std::string code = std::to_string(FirstStatus + status);
            out.sample("lumivo_http_requests_total",
                       {{"endpoint", m_names[endpoint]}, {"status", code}}, count);
        }

    out.family("lumivo_http_requests_unanswered_total", "counter",
               "Requests read whose answer never reached the client: its connection was closed "
               "to make room, or the client stopped reading.");
    for (std::size_t endpoint = 0; endpoint < m_names.size(); ++endpoint)
        if (const std::uint64_t count =
                sum([endpoint](const Shard& each) -> auto& { return each.unanswered[endpoint]; }))
            out.sample("lumivo_http_requests_unanswered_total", {{"endpoint", m_names[endpoint]}},
                       count);

    // Read the buckets first: a request counted meanwhile shows up in the next scrape whole.
    std::array<std::uint64_t, Bounds.size() + 1> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = sum([i](const Shard& each) -> auto& { return each.buckets[i]; });
    out.family("lumivo_http_request_duration_seconds", "histogram",
               "Time from a request's complete head to its answer going out.");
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
    // All four states are written even at zero; Busy has no sample because it is never evicted.
    out.sample("lumivo_http_connections_evicted_total", {{"state", "idle"}}, gauges.evictedIdle);
    out.sample("lumivo_http_connections_evicted_total", {{"state", "head"}}, gauges.evictedHead);
    out.sample("lumivo_http_connections_evicted_total", {{"state", "body"}}, gauges.evictedBody);
    out.sample("lumivo_http_connections_evicted_total", {{"state", "answer"}},
               gauges.evictedAnswer);
    out.family("lumivo_http_connections_waited_total", "counter",
               "New connections that waited at the cap, unread, until one open had stalled.");
    out.sample("lumivo_http_connections_waited_total", {}, gauges.waitedConnections);
}
