// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookAhead.h"

#include "digest/LookupToken.h"
#include "text/MobileNumber.h"

#include <QDateTime>
#include <system_error>

std::unique_ptr<LookAhead> LookAhead::start(NumberListModel::Entries entries, int from,
                                            const LookupChannel& channel)
{
    std::unique_ptr<LookupChannel::Answerer> here = channel.answerer();
    std::unique_ptr<LookupChannel::Answerer> there = channel.answerer();
    if (!here || !there || from < 0 || from >= entries.size())
        return nullptr;
    try {
        return std::unique_ptr<LookAhead>(
            new LookAhead(std::move(entries), from, std::move(here), std::move(there)));
    } catch (const std::system_error&) {
        return nullptr; // no thread to be had: the run asks one entry after the other
    }
}

LookAhead::LookAhead(NumberListModel::Entries entries, int from,
                     std::unique_ptr<LookupChannel::Answerer> here,
                     std::unique_ptr<LookupChannel::Answerer> there)
    : m_entries(std::move(entries)), m_from(from),
      m_blocks((m_entries.size() - from + BlockRows - 1) / BlockRows), m_here(std::move(here)),
      m_there(std::move(there)), m_next(from), m_worker([this] { work(); })
{
}

LookAhead::~LookAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

LookAhead::Block LookAhead::make(int block, LookupChannel::Answerer& answerer) const
{
    // Stands in for a time the answer lacks; the program's own service always gives one.
    const QDateTime now = QDateTime::currentDateTime();
    const int first = m_from + block * BlockRows;
    const int end = std::min(first + BlockRows, m_entries.size());
    Block made;
    made.reserve(std::size_t(end - first));
    for (int row = first; row < end; ++row) {
        QString entry = m_entries.entry(row);
        std::optional<QString> number = MobileNumber::digits(entry);
        if (!number) {
            LookupAnswer::Row cells = LookupAnswer::failedRow(entry);
            made.push_back({entry, entry, std::move(cells), std::nullopt, true});
            continue;
        }
        const LookupChannel::Answer answer = answerer.answer(*number, LookupToken::sign(*number));
        LookupAnswer::Row cells = LookupAnswer::rowFor(*number, answer, now);
        made.push_back({std::move(entry), std::move(*number), std::move(cells),
                        answer ? std::nullopt : std::optional(answer.reason())});
    }
    return made;
}

void LookAhead::work()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] {
            return m_stop || m_nextBlock >= m_blocks || m_nextBlock - m_takenBlocks < MaxAhead;
        });
        if (m_stop || m_nextBlock >= m_blocks)
            return;
        const int block = m_nextBlock++;
        lock.unlock();
        Block made = make(block, *m_there);
        lock.lock();
        // The taker may have made it meanwhile, having waited long enough.
        if (block >= m_takenBlocks)
            m_made.emplace(block, std::move(made));
        lock.unlock();
        m_changed.notify_all();
    }
}

std::optional<LookAhead::Answered> LookAhead::take(int row)
{
    if (row != m_next || row >= m_entries.size())
        return std::nullopt;
    const int index = row - m_from;
    const int block = index / BlockRows;
    if (block != m_currentBlock) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (const auto made = m_made.find(block); made != m_made.end()) {
                m_current = std::move(made->second);
                break;
            }
            if (m_nextBlock < m_blocks && m_nextBlock - block < MaxAhead) {
                // Not made yet: this thread makes the first block nobody has started, this one
                // or, while the worker is on this one, one after it.
                const int next = m_nextBlock++;
                lock.unlock();
                Block fresh = make(next, *m_here);
                lock.lock();
                if (next == block) {
                    m_current = std::move(fresh);
                    break;
                }
                m_made.emplace(next, std::move(fresh));
                continue;
            }
            // The worker is on it. A worker the system has set aside must not freeze the
            // window: past a short wait the block is made here too, and the worker's dropped.
            if (!m_changed.wait_for(lock, WorkerWait, [&] { return m_made.count(block) != 0; })) {
                lock.unlock();
                m_current = make(block, *m_here);
                lock.lock();
                break;
            }
        }
        m_currentBlock = block;
        m_takenBlocks = block + 1;
        m_made.erase(m_made.begin(), m_made.lower_bound(m_takenBlocks));
        lock.unlock();
        m_changed.notify_all();
    }
    ++m_next;
    return std::move(m_current[std::size_t(index % BlockRows)]);
}
