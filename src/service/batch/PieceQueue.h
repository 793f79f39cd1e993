// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The bytes of an answer between the thread that makes them and the connection that sends them:
// the maker waits while too much is unsent, and stops as soon as the reader has gone.
class PieceQueue {
public:
    explicit PieceQueue(std::size_t maxUnsent) : m_maxUnsent(maxUnsent) {}

    // The maker's side. Waits while more than the bound is unsent; false once the reader has
    // gone, and the piece is dropped. An empty piece is not put.
    bool put(std::string piece);
    // No more pieces: the reader's last next() gets an empty one.
    void close();
    // The maker failed: the reader's next() gets none, after the pieces put before.
    void cut();
    // Whether the reader has gone.
    bool abandoned() const;

    // The reader's side. `ready` runs once with the next piece, an empty one after the last, or
    // none when the maker failed: at once, or on the maker's thread when it puts one.
    using Ready = std::function<void(std::optional<std::string>)>;
    void next(Ready ready);
    // The reader has gone: the maker's next put() says so, and a waiting one wakes.
    void abandon();

private:
    const std::size_t m_maxUnsent;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<std::string> m_pieces;
    std::size_t m_unsent = 0;
    bool m_closed = false;
    bool m_cut = false;
    bool m_abandoned = false;
    Ready m_waiting;
};
