// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Lines for stderr, written by a thread of their own so that a slow or stuck reader of stderr
// never holds up an answer. Past `Capacity` waiting lines new ones are dropped and counted; the
// count is logged once the queue has been written out.
class RequestLog {
public:
    static constexpr std::size_t Capacity = 4096;
    // The writer wakes for the first waiting line, then gathers up to this many (or for
    // GatherTime) before one write: a busy service pays one wake-up per batch, not per line.
    static constexpr std::size_t Batch = 256;
    static constexpr std::chrono::milliseconds GatherTime{20};

    // The one log of the process; its thread starts with the first use and lives until exit.
    static RequestLog& instance();

    // Queues one line (a newline is added); never waits for stderr.
    void write(std::string line);
    // Waits up to `limit` for every queued line to be written; false if they were not.
    bool flush(std::chrono::milliseconds limit);
    // Lines dropped since the process started, for /metrics.
    std::uint64_t droppedTotal() const { return m_droppedTotal.load(std::memory_order_relaxed); }

private:
    RequestLog();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_written;
    // Each line with when it was queued, taken under the lock, so the queue is in time order:
    // the time, the text's length, then the text, one after another in one string. The writer
    // swaps it for its own emptied one, so in a steady flow no line allocates or frees anything
    // across threads.
    std::string m_queue;
    std::size_t m_queuedLines = 0;
    std::size_t m_dropped = 0;
    std::atomic<std::uint64_t> m_droppedTotal{0};
    bool m_writing = false;
    bool m_flushWanted = false;
};

// `text` with every byte that is not printable ASCII, and the quote and backslash, as \xNN, so a
// client cannot forge or garble log lines.
std::string escapedForLog(std::string_view text);
