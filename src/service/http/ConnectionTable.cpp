// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionTable.h"

#include <vector>

// The cap is not checked here; a caller asks makeRoom() first.
std::uint64_t ConnectionTable::add(Closer close, Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    // Pre-increment: the first id handed out is 1.
    const std::uint64_t id = ++m_nextId;
    Entry& entry = m_entries[id];
    entry.close = std::move(close);
    entry.id = id;
    // Entered before publish() so the published counts already include the new entry.
    enterState(entry, State::Head, now);
    publish();
    return id;
}

bool ConnectionTable::remove(std::uint64_t id)
{
    bool wasFull = false;
    bool emptied = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_entries.find(id);
        if (entry == m_entries.end())
            return false;
        // Measured before the erase: with a cap of 4 and 4 entries, removing one leaves 3 and
        // wakes whoever waits for room.
        wasFull = m_entries.size() >= m_cap;
        leaveState(entry->second);
        m_entries.erase(entry);
        publish();
        emptied = m_entries.empty();
    }
    // Called after the lock is released, so the callback can call back into the table (makeRoom)
    // without blocking on this mutex.
    roomMade(wasFull);
    return emptied;
}

bool ConnectionTable::setState(std::uint64_t id, State state, Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end())
        return false;
    // Repeating the current state keeps `since` and the bytes, so the stall time does not restart.
    if (entry->second.state == state)
        return true;
    // Leave before enter, so the entry sits in exactly one of the idle queue, the answering queue
    // or the stalling set.
    leaveState(entry->second);
    enterState(entry->second, state, now);
    publish();
    return true;
}

bool ConnectionTable::progress(std::uint64_t id, std::size_t bytes)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return false;
    Entry& entry = found->second;
    // Bytes only buy time in Head and Body; in any other state they are dropped, but the
    // connection is still reported as present.
    if (entry.state != State::Head && entry.state != State::Body)
        return true;
    // The set is keyed on stallsAt, which the bytes change, so the old key is removed before the
    // update and the new one inserted after it to keep the set ordered.
    m_stalling.erase({entry.stallsAt, entry.id});
    entry.bytes += bytes;
    entry.stallsAt = stallTime(entry);
    m_stalling.emplace(entry.stallsAt, entry.id);
    return true;
}

bool ConnectionTable::setClose(std::uint64_t id, Closer close)
{
    const std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end())
        return false;
    entry->second.close = std::move(close);
    return true;
}

ConnectionTable::Counts ConnectionTable::counts() const
{
    Counts counts;
    // Relaxed loads taken one by one, not a snapshot taken together.
    counts.open = size();
    counts.busy = busy();
    for (std::size_t i = 0; i < StateCount; ++i)
        counts.evicted[i] = m_evicted[i].load(std::memory_order_relaxed);
    counts.waited = m_waited.load(std::memory_order_relaxed);
    return counts;
}

void ConnectionTable::closeIdle()
{
    std::vector<Closer> closes;
    {
        const std::lock_guard lock(m_mutex);
        // They stay open, and idle, in the counts until each is gone: a TLS one says
        // close_notify first. Out of the queue, no eviction closes them again.
        while (Entry* entry = m_idle.first) {
            // The closer is moved out, so a later eviction finds nothing to call; the entry stays
            // in m_entries, still Idle, until remove().
            closes.push_back(std::move(entry->close));
            m_idle.erase(*entry);
        }
    }
    // Called outside the lock with no completion callback.
    for (const auto& close : closes)
        close({});
}

bool ConnectionTable::makeRoom(Clock::time_point now)
{
    Closer close;
    {
        const std::lock_guard lock(m_mutex);
        if (m_entries.size() < m_cap)
            return true;
        // Empty when nothing has stalled by `now`; the lock is then released and the caller must
        // wait.
        close = takeEvictable(now);
        if (!close)
            return false;
    }
    close({});
    return true;
}

bool ConnectionTable::evictOne(Clock::time_point now, std::function<void()> closed)
{
    Closer close;
    {
        const std::lock_guard lock(m_mutex);
        // The cap is not consulted: this evicts even with room to spare.
        close = takeEvictable(now);
    }
    if (!close)
        return false;
    close(std::move(closed));
    return true;
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::nextStall() const
{
    const std::lock_guard lock(m_mutex);
    // An idle entry can be evicted at once, so the earliest possible time is returned.
    if (m_idle.first)
        return Clock::time_point::min();
    std::optional<Clock::time_point> next;
    // Answers enter with zero bytes and progress() adds none, so all share the same grace and the
    // oldest in the queue stalls first.
    if (m_answering.first)
        next = stallTime(*m_answering.first);
    if (!m_stalling.empty() && (!next || m_stalling.begin()->first < *next))
        next = m_stalling.begin()->first;
    return next;
}

ConnectionTable::Closer ConnectionTable::takeEvictable(Clock::time_point now)
{
    // Idle ones first: they lose nothing. Then the one that stalled longest ago; one that has
    // just arrived stalls last of all.
    std::uint64_t id = 0;
    const Entry* answering = m_answering.first;
    const bool answerStalled = answering && stallTime(*answering) <= now;
    const bool headStalled = !m_stalling.empty() && m_stalling.begin()->first <= now;
    if (m_idle.first)
        id = m_idle.first->id;
    else if (answerStalled && (!headStalled || stallTime(*answering) <= m_stalling.begin()->first))
        id = answering->id;
    else if (headStalled)
        id = m_stalling.begin()->second;
    else
        return {};
    const auto entry = m_entries.find(id);
    // Counted by the state it was evicted from; Busy is never among the candidates, so its counter
    // stays zero.
    m_evicted[std::size_t(entry->second.state)].fetch_add(1, std::memory_order_relaxed);
    // Moved out before the erase, which destroys the entry.
    Closer close = std::move(entry->second.close);
    leaveState(entry->second);
    m_entries.erase(entry);
    publish();
    return close;
}

void ConnectionTable::leaveState(Entry& entry)
{
    switch (entry.state) {
    case State::Idle:
        // Swept by a stop, it has left the queue already.
        if (entry.previous || m_idle.first == &entry)
            m_idle.erase(entry);
        // Swept entries still count as idle until removed, so the count drops either way.
        --m_idleCount;
        return;
    case State::Answer:
        m_answering.erase(entry);
        return;
    case State::Head:
    case State::Body:
        m_stalling.erase({entry.stallsAt, entry.id});
        return;
    case State::Busy:
        return;
    }
}

void ConnectionTable::enterState(Entry& entry, State state, Clock::time_point now)
{
    entry.state = state;
    entry.since = now;
    // Every state change restarts the clock and forgets earlier bytes: moving from Head to Body
    // starts a fresh grace with no credit.
    entry.bytes = 0;
    switch (state) {
    case State::Idle:
        m_idle.append(entry);
        ++m_idleCount;
        return;
    case State::Answer:
        m_answering.append(entry);
        return;
    case State::Head:
    case State::Body:
        // The key is stored so the exact set element can be erased later.
        entry.stallsAt = stallTime(entry);
        m_stalling.emplace(entry.stallsAt, entry.id);
        return;
    case State::Busy:
        return;
    }
}

void ConnectionTable::Queue::append(Entry& entry)
{
    entry.previous = last;
    entry.next = nullptr;
    (last ? last->next : first) = &entry;
    last = &entry;
}

void ConnectionTable::Queue::erase(Entry& entry)
{
    (entry.previous ? entry.previous->next : first) = entry.next;
    (entry.next ? entry.next->previous : last) = entry.previous;
    // Null links are what leaveState() reads as "already swept".
    entry.previous = entry.next = nullptr;
}

ConnectionTable::Clock::time_point ConnectionTable::stallTime(const Entry& entry) const
{
    using std::chrono::nanoseconds;
    // With a rate of 8192, 16384 bytes earn 2 s; with a 1 s grace, the entry stalls at since + 3
    // s.
    const auto earned = nanoseconds(std::chrono::seconds(1)) * double(entry.bytes) / double(m_rate);
    return entry.since + m_grace + std::chrono::duration_cast<nanoseconds>(earned);
}

void ConnectionTable::publish()
{
    m_open.store(m_entries.size(), std::memory_order_relaxed);
    // Busy means every entry except the idle ones, swept ones included among the idle.
    m_busy.store(m_entries.size() - m_idleCount, std::memory_order_relaxed);
}

void ConnectionTable::roomMade(bool wasFull)
{
    // m_onRoom may never have been set.
    if (wasFull && m_onRoom)
        m_onRoom();
}
