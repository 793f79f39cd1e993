// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionTable.h"

#include <vector>

// Ids start at 1 and are never reused. The entry is built as Busy only as a placeholder:
// enterState() does not leave a state, so it overwrites that value and counts the new connection
// as PartialHead. add() does not check the cap; makeRoom() keeps it.
std::uint64_t ConnectionTable::add(Closer close, Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    const std::uint64_t id = ++m_nextId;
    Entry& entry =
        m_entries.emplace(id, Entry{std::move(close), id, State::Busy, 0, now}).first->second;
    enterState(entry, State::PartialHead, now);
    publish();
    return id;
}

// Returns false for an unknown id, even when the table is already empty.
bool ConnectionTable::remove(std::uint64_t id)
{
    const std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end())
        return false;
    leaveState(entry->second);
    m_entries.erase(entry);
    publish();
    return m_entries.empty();
}

void ConnectionTable::setState(std::uint64_t id, State state, Clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(id);
    // Setting the state a connection is already in is a no-op. This keeps its order and `since`,
    // so a head that is still arriving keeps aging toward eviction.
    if (entry == m_entries.end() || entry->second.state == state)
        return;
    leaveState(entry->second);
    enterState(entry->second, state, now);
    publish();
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

// Each field is read separately, so together they are not one consistent snapshot.
ConnectionTable::Counts ConnectionTable::counts() const
{
    return {size(), busy(), m_evictedIdle.load(std::memory_order_relaxed),
            m_evictedPartialHead.load(std::memory_order_relaxed),
            m_refused.load(std::memory_order_relaxed)};
}

void ConnectionTable::closeIdle()
{
    // The closers are moved out under the lock and called after it is released. These entries
    // leave m_idle, so no eviction can pick them again, but they stay in m_entries until remove();
    // the erase leaveState() then does on m_idle finds nothing.
    std::vector<Closer> closes;
    {
        const std::lock_guard lock(m_mutex);
        // They stay open in the counts until each is gone: a TLS one says close_notify first.
        for (const auto& [order, id] : m_idle)
            closes.push_back(std::move(m_entries.at(id).close));
        m_idle.clear();
    }
    for (const auto& close : closes)
        close({});
}

bool ConnectionTable::makeRoom(Clock::time_point now)
{
    Closer close;
    {
        const std::lock_guard lock(m_mutex);
        // Below the cap nothing is evicted. At the cap, when nothing can be evicted, the new
        // connection is refused and counted.
        if (m_entries.size() < m_cap)
            return true;
        close = takeEvictable(now);
        if (!close) {
            m_refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    close({});
    return true;
}

bool ConnectionTable::evictOne(Clock::time_point now, std::function<void()> closed)
{
    Closer close;
    {
        const std::lock_guard lock(m_mutex);
        // Unlike makeRoom(), this ignores the cap entirely.
        close = takeEvictable(now);
    }
    if (!close)
        return false;
    close(std::move(closed));
    return true;
}

ConnectionTable::Closer ConnectionTable::takeEvictable(Clock::time_point now)
{
    // Idle ones first: they lose nothing. Then a head that has been coming for too long, the
    // oldest first; a client slower than that is not one the cap should keep others out for.
    std::uint64_t id = 0;
    if (!m_idle.empty()) {
        id = m_idle.begin()->second;
        m_evictedIdle.fetch_add(1, std::memory_order_relaxed);
    } else if (!m_partial.empty() &&
               m_entries.at(m_partial.begin()->second).since + m_grace <= now) {
        id = m_partial.begin()->second;
        m_evictedPartialHead.fetch_add(1, std::memory_order_relaxed);
    } else {
        return {};
    }
    const auto entry = m_entries.find(id);
    Closer close = std::move(entry->second.close);
    leaveState(entry->second);
    m_entries.erase(entry);
    publish();
    return close;
}

void ConnectionTable::leaveState(const Entry& entry)
{
    switch (entry.state) {
    case State::Idle:
        // Idle connections are not in the busy count, so this returns before the decrement.
        m_idle.erase(entry.order);
        return;
    case State::PartialHead:
        m_partial.erase(entry.order);
        break;
    case State::Busy:
        break;
    }
    --m_busyCount;
}

void ConnectionTable::enterState(Entry& entry, State state, Clock::time_point now)
{
    entry.state = state;
    // Each entry into a state takes a fresh order number, so re-entering a state moves the
    // connection to the back of its queue.
    entry.order = ++m_nextOrder;
    entry.since = now;
    if (state == State::Idle)
        m_idle.emplace(entry.order, entry.id);
    else
        ++m_busyCount;
    if (state == State::PartialHead)
        m_partial.emplace(entry.order, entry.id);
}

void ConnectionTable::publish()
{
    // Mirrored into atomics so that size() and busy() can be read without the lock.
    m_open.store(m_entries.size(), std::memory_order_relaxed);
    m_busy.store(m_busyCount, std::memory_order_relaxed);
}
