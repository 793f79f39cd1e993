// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

// Every open connection of a server and what it is doing, so that past the cap one can be closed
// to make room for a new client. The counts are kept as connections change, so reading them never
// walks the table.
class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Idle,        // waiting for a request, nothing of it read yet
        PartialHead, // part of a request head read, or the TLS handshake under way
        Busy,        // a whole head read: its request is being read or answered
    };

    struct Counts {
        std::size_t open = 0;
        std::size_t busy = 0; // PartialHead and Busy together
        std::uint64_t evictedIdle = 0;
        std::uint64_t evictedPartialHead = 0;
        std::uint64_t refused = 0; // new connections closed for want of room
    };

    // Closes a connection, from any thread; `closed`, when given, runs once its socket is.
    using Closer = std::function<void(std::function<void()> closed)>;

    // A connection still short of a whole head after `grace` may make room at the cap.
    explicit ConnectionTable(Clock::duration grace) : m_grace(grace) {}

    // At least one: a server that can hold no connection serves nobody.
    void setCap(std::size_t cap) { m_cap = std::max<std::size_t>(1, cap); }

    // A new connection starts in PartialHead: it has a handshake or a head to get through.
    // `close` is called, outside the lock, when the table evicts or sweeps it.
    std::uint64_t add(Closer close, Clock::time_point now);
    // True when this emptied the table.
    bool remove(std::uint64_t id);
    void setState(std::uint64_t id, State state, Clock::time_point now);
    // Hands the connection to a new owner; false when it has been evicted or swept already.
    bool setClose(std::uint64_t id, Closer close);

    std::size_t size() const { return m_open.load(std::memory_order_relaxed); }
    std::size_t busy() const { return m_busy.load(std::memory_order_relaxed); }
    Counts counts() const;

    // Closes every idle connection: a stop waits for requests, not for clients that may send one.
    // Each stays in the table until it removes itself, so a stop can wait for it to be gone.
    void closeIdle();
    // True when one more connection fits, after evicting one if need be.
    bool makeRoom(Clock::time_point now);
    // Evicts one even when there is room (the process ran out of descriptors). False: none could.
    // `closed` runs once the evicted connection's descriptor is free again.
    bool evictOne(Clock::time_point now, std::function<void()> closed = {});

private:
    struct Entry {
        Closer close;
        std::uint64_t id;
        State state;
        std::uint64_t order; // key in m_idle or m_partial
        Clock::time_point since;
    };

    // Under the lock: what to call to close the connection evicted, or an empty function.
    Closer takeEvictable(Clock::time_point now);
    // Under the lock.
    void leaveState(const Entry& entry);
    void enterState(Entry& entry, State state, Clock::time_point now);
    void publish();

    const Clock::duration m_grace;
    std::size_t m_cap = std::numeric_limits<std::size_t>::max();
    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Entry> m_entries;
    // Oldest first: the order each entered its state in.
    std::map<std::uint64_t, std::uint64_t> m_idle;
    std::map<std::uint64_t, std::uint64_t> m_partial;
    std::uint64_t m_nextId = 0;
    std::uint64_t m_nextOrder = 0;
    std::size_t m_busyCount = 0;
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_busy{0};
    std::atomic<std::uint64_t> m_evictedIdle{0};
    std::atomic<std::uint64_t> m_evictedPartialHead{0};
    std::atomic<std::uint64_t> m_refused{0};
};
