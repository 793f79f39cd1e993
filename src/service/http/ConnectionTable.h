// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

// Every open connection of a server and what it is doing, so that past the cap the one that has
// stalled longest can be closed to make room for a new client. The counts are kept as
// connections change, so reading them never walks the table.
class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Idle,   // a request answered, waiting for the next one: closing it loses nothing
        Head,   // a request head (or, first, the TLS handshake) under way
        Body,   // a request body under way
        Busy,   // a whole request read, its answer being made: never closed for room
        Answer, // its answer going out
    };
    static constexpr std::size_t StateCount = 5;

    struct Counts {
        std::size_t open = 0;
        std::size_t busy = 0; // every state but Idle
        // Connections closed for room, by the state they stalled in (Busy never is).
        std::array<std::uint64_t, StateCount> evicted{};
        std::uint64_t waited = 0; // new connections that waited for room at the cap
    };

    // Closes a connection, from any thread; `closed`, when given, runs once its socket is.
    using Closer = std::function<void(std::function<void()> closed)>;

    // A connection in Head or Body stalls once `grace` has passed since it entered that state,
    // plus the time its bytes so far would take at `rate` bytes a second: a client slower than
    // that is not one the cap should keep others out for. An answer stalls after `grace`.
    ConnectionTable(Clock::duration grace, std::size_t rate) : m_grace(grace), m_rate(rate) {}
    explicit ConnectionTable(Clock::duration grace) : ConnectionTable(grace, 8 * 1024) {}

    // At least one: a server that can hold no connection serves nobody.
    void setCap(std::size_t cap) { m_cap = std::max<std::size_t>(1, cap); }
    // Runs, outside the lock and on any thread, when a connection leaves a full table.
    void setOnRoom(std::function<void()> onRoom) { m_onRoom = std::move(onRoom); }

    // A new connection starts in Head, with its grace counted from now: it arrived last, so it
    // stalls last. `close` is called, outside the lock, when the table evicts or sweeps it.
    std::uint64_t add(Closer close, Clock::time_point now);
    // True when this emptied the table.
    bool remove(std::uint64_t id);
    // False when the connection has been evicted or swept: it must not go on.
    bool setState(std::uint64_t id, State state, Clock::time_point now);
    // `bytes` more of a head or body read, each buying the connection time at the rate. False
    // when it has been evicted or swept.
    bool progress(std::uint64_t id, std::size_t bytes);
    // Hands the connection to a new owner; false when it has been evicted or swept already.
    bool setClose(std::uint64_t id, Closer close);

    std::size_t size() const { return m_open.load(std::memory_order_relaxed); }
    std::size_t busy() const { return m_busy.load(std::memory_order_relaxed); }
    Counts counts() const;
    void countWait() { m_waited.fetch_add(1, std::memory_order_relaxed); }

    // Closes every idle connection: a stop waits for requests, not for clients that may send one.
    // Each stays in the table until it removes itself, so a stop can wait for it to be gone.
    void closeIdle();
    // True when one more connection fits, after evicting one if need be. False: none has
    // stalled yet; nextStall() says when one will.
    bool makeRoom(Clock::time_point now);
    // Evicts one even when there is room (the process ran out of descriptors). False: none could.
    // `closed` runs once the evicted connection's descriptor is free again.
    bool evictOne(Clock::time_point now, std::function<void()> closed = {});
    // When the next connection stalls, if one can: the time to try makeRoom() again.
    std::optional<Clock::time_point> nextStall() const;

private:
    struct Entry {
        Closer close;
        std::uint64_t id = 0;
        State state = State::Busy;
        Clock::time_point since;
        Clock::time_point stallsAt; // Head and Body: key in m_stalling
        std::size_t bytes = 0;
        // Idle and Answer: links in m_idle or m_answering
        Entry* previous = nullptr;
        Entry* next = nullptr;
    };

    // Entries in the order they joined it, linked through the entries themselves: a request's
    // way through Idle and Answer allocates nothing and costs no tree.
    struct Queue {
        Entry* first = nullptr;
        Entry* last = nullptr;
        void append(Entry& entry);
        void erase(Entry& entry);
    };

    // Under the lock: what to call to close the connection evicted, or an empty function.
    Closer takeEvictable(Clock::time_point now);
    // Under the lock.
    void leaveState(Entry& entry);
    void enterState(Entry& entry, State state, Clock::time_point now);
    Clock::time_point stallTime(const Entry& entry) const;
    void publish();
    // After the lock: a connection left a table that was full.
    void roomMade(bool wasFull);

    const Clock::duration m_grace;
    const std::size_t m_rate;
    std::size_t m_cap = std::numeric_limits<std::size_t>::max();
    std::function<void()> m_onRoom;
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Entry> m_entries;
    // Oldest first: idle ones by when they went idle, answers by when they began (all stall
    // after the same grace), heads and bodies by when they stall, which their bytes move.
    Queue m_idle;
    Queue m_answering;
    std::set<std::pair<Clock::time_point, std::uint64_t>> m_stalling;
    std::uint64_t m_nextId = 0;
    std::size_t m_idleCount = 0;
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_busy{0};
    std::array<std::atomic<std::uint64_t>, StateCount> m_evicted{};
    std::atomic<std::uint64_t> m_waited{0};
};
