// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class NumberData;

// Counters the server bumps as it answers: lock-free, so counting costs a lookup no wait.
class ServiceMetrics {
public:
    enum class Endpoint { CheckPhone, SoftVersion, Healthz, Metrics, AdminReload, Other, Count };
    // Upper bounds of the latency buckets, in seconds; a lookup takes microseconds.
    static constexpr std::array<double, 14> Bounds = {
        0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};

    static Endpoint endpointOf(std::string_view target);
    static std::string_view nameOf(Endpoint endpoint);

    void countRequest(Endpoint endpoint, int status, std::chrono::nanoseconds took);
    // A request read whose answer never reached its client.
    void countUnanswered(Endpoint endpoint);
    void countReload(bool loaded);

    struct Gauges {
        std::size_t openConnections = 0;
        std::size_t busyConnections = 0;
        // Closed at the cap for room, by the state they stalled in: idle, head, body, answer.
        std::uint64_t evictedIdle = 0;
        std::uint64_t evictedHead = 0;
        std::uint64_t evictedBody = 0;
        std::uint64_t evictedAnswer = 0;
        std::uint64_t waitedConnections = 0;
        const NumberData* data = nullptr; // null: not loaded
        std::uint64_t droppedLogLines = 0;
    };
    // The whole exposition, in the Prometheus text format.
    std::string text(const Gauges& gauges) const;

private:
    static constexpr int FirstStatus = 100;
    static constexpr int Statuses = 500; // 100 to 599
    static constexpr std::size_t Endpoints = std::size_t(Endpoint::Count);

    // Counters of their own for each serving thread (past Shards they share), so that threads
    // counting answers side by side never fight over a cache line; a scrape adds them up.
    static constexpr std::size_t Shards = 8;
    struct alignas(64) Shard {
        std::array<std::array<std::atomic<std::uint64_t>, Statuses>, Endpoints> requests{};
        std::array<std::atomic<std::uint64_t>, Endpoints> unanswered{};
        std::array<std::atomic<std::uint64_t>, Bounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> nanoseconds{0};
    };
    Shard& shard();
    template <typename Read> std::uint64_t sum(Read read) const;

    std::array<Shard, Shards> m_shards{};
    std::atomic<std::size_t> m_nextShard{0};
    std::atomic<std::uint64_t> m_reloaded{0};
    std::atomic<std::uint64_t> m_reloadsFailed{0};
};
