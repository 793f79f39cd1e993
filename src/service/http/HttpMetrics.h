// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class PrometheusText;

// Counters the server bumps as it answers: lock-free, so counting costs a lookup no wait.
class HttpMetrics {
public:
    // Upper bounds of the latency buckets, in seconds; a lookup takes microseconds.
    static constexpr std::array<double, 14> Bounds = {
        0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};

    // Counts by endpoint, an index into `names`, which must outlive the counts.
    explicit HttpMetrics(std::span<const std::string_view> names);

    void countRequest(std::size_t endpoint, int status, std::chrono::nanoseconds took);
    // A request read whose answer never reached its client.
    void countUnanswered(std::size_t endpoint);

    struct Gauges {
        std::size_t openConnections = 0;
        std::size_t busyConnections = 0;
        // Closed at the cap for room, by the state they stalled in: idle, head, body, answer.
        std::uint64_t evictedIdle = 0;
        std::uint64_t evictedHead = 0;
        std::uint64_t evictedBody = 0;
        std::uint64_t evictedAnswer = 0;
        std::uint64_t waitedConnections = 0;
    };
    // The server's families, in the Prometheus text format.
    void write(PrometheusText& out, const Gauges& gauges) const;

private:
    static constexpr int FirstStatus = 100;
    static constexpr int Statuses = 500; // 100 to 599

    // Counters of their own for each serving thread (past Shards they share), so that threads
    // counting answers side by side never fight over a cache line; a scrape adds them up.
    static constexpr std::size_t Shards = 8;
    struct alignas(64) Shard {
        // By endpoint, then status: room for as many endpoints as the server was given.
        std::unique_ptr<std::atomic<std::uint64_t>[]> requests;
        std::unique_ptr<std::atomic<std::uint64_t>[]> unanswered;
        std::array<std::atomic<std::uint64_t>, Bounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> nanoseconds{0};
    };
    Shard& shard();
    template <typename Read> std::uint64_t sum(Read read) const;

    std::span<const std::string_view> m_names;
    std::array<Shard, Shards> m_shards{};
    std::atomic<std::size_t> m_nextShard{0};
};
