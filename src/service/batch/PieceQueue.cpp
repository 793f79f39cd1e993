// SPDX-License-Identifier: GPL-3.0-or-later
#include "PieceQueue.h"

#include <utility>

// A piece goes straight to a reader's waiting callback, bypassing the deque and m_unsent; only
// when no reader waits is it queued and counted.
bool PieceQueue::put(std::string piece)
{
    // An empty piece is never queued or handed over, because an empty piece is what tells the
    // reader the end has come.
    if (piece.empty())
        return !abandoned();
    Ready ready;
    {
        std::unique_lock lock(m_mutex);
        // One piece always goes, however large, so a piece over the bound cannot wait forever.
        m_room.wait(lock, [this] { return m_abandoned || m_unsent < m_maxUnsent; });
        if (m_abandoned)
            return false;
        if (m_waiting) {
            ready = std::exchange(m_waiting, nullptr);
        } else {
            m_unsent += piece.size();
            m_pieces.push_back(std::move(piece));
        }
    }
    // The callback runs after the lock is released, so it may call next() again without blocking
    // on the non-recursive mutex.
    if (ready)
        ready(std::move(piece));
    return true;
}

void PieceQueue::close()
{
    Ready ready;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        // With pieces still queued, the end is not handed over here; the next() that empties the
        // deque sees m_closed and gives the empty piece then.
        if (m_pieces.empty())
            ready = std::exchange(m_waiting, nullptr);
    }
    if (ready)
        ready(std::string());
}

void PieceQueue::cut()
{
    Ready ready;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_cut = true;
        if (m_pieces.empty())
            ready = std::exchange(m_waiting, nullptr);
    }
    if (ready)
        ready(std::nullopt);
}

bool PieceQueue::abandoned() const
{
    const std::lock_guard lock(m_mutex);
    return m_abandoned;
}

void PieceQueue::next(Ready ready)
{
    std::optional<std::string> piece;
    {
        const std::lock_guard lock(m_mutex);
        // A callback stored here replaces any earlier stored one, and it runs later on the maker's
        // thread, from put(), close() or cut().
        if (m_pieces.empty() && !m_closed) {
            m_waiting = std::move(ready);
            return;
        }
        if (!m_pieces.empty()) {
            piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            // The unsent count drops by the piece's size. The notify below, made after the lock is
            // released, lets one blocked put() recheck whether there is room.
            m_unsent -= piece->size();
        } else if (!m_cut) {
            // Once closed and drained, an empty piece reports the end, unless cut() was called, in
            // which case `piece` stays nullopt.
            piece = std::string(); // the end
        }
    }
    m_room.notify_one();
    ready(std::move(piece));
}

void PieceQueue::abandon()
{
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
        m_pieces.clear();
        m_unsent = 0;
        // A reader callback that was still waiting is dropped and never runs.
        m_waiting = nullptr;
    }
    m_room.notify_all();
}
