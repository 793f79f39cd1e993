// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LookupAnswer.h"
#include "LookupChannel.h"
#include "tables/NumberListModel.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A fast run's answers made ahead on another core, entry after entry of the list as the run
// will take them, so the run's own thread mostly adds rows. Answers are made a block at a
// time, by whichever thread needs the block first; the other thread stays a few blocks ahead.
class LookAhead {
public:
    struct Answered {
        QString entry;  // the list's text
        QString number; // the 11 digits asked, or the entry when it holds no number
        LookupAnswer::Row row;
        std::optional<QString> noAnswer; // why no answer came, as the channel said it
        bool badForm = false;            // the entry holds no number: nothing was asked
    };

    // Makes the answers of `entries` from `from` on. Null when `channel` cannot answer on
    // another thread.
    static std::unique_ptr<LookAhead> start(NumberListModel::Entries entries, int from,
                                            const LookupChannel& channel);
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // The answer for entry `row` when it is the next one in order, else none. Made on this
    // thread when no thread has started on it yet; while the other thread makes it, this one
    // makes the blocks after it, and waits a few milliseconds at most before making it too.
    std::optional<Answered> take(int row);

private:
    using Block = std::vector<Answered>;
    // Entries per block: a block takes a few hundred microseconds to make.
    static constexpr int BlockRows = 256;
    // Blocks made ahead of the one taken: enough to keep the other core busy, little memory.
    static constexpr int MaxAhead = 8;
    // How long the taker waits for a block the worker is making before it makes it itself.
    static constexpr std::chrono::milliseconds WorkerWait{5};

    LookAhead(NumberListModel::Entries entries, int from,
              std::unique_ptr<LookupChannel::Answerer> here,
              std::unique_ptr<LookupChannel::Answerer> there);
    Block make(int block, LookupChannel::Answerer& answerer) const;
    void work();

    const NumberListModel::Entries m_entries;
    const int m_from;
    const int m_blocks;
    const std::unique_ptr<LookupChannel::Answerer> m_here;  // the taker's thread
    const std::unique_ptr<LookupChannel::Answerer> m_there; // the worker's

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nextBlock = 0;   // the first block no thread has started
    int m_takenBlocks = 0; // blocks the taker has had, or gone past
    std::map<int, Block> m_made;
    bool m_stop = false;

    // The taker's side: the block it takes from and the row it takes next.
    Block m_current;
    int m_currentBlock = -1;
    int m_next;

    std::thread m_worker; // last: it starts once the rest is set up
};
