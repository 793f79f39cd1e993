// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class LookupService;
class PieceQueue;

// Whole lists looked up at once for the team's batch API: each on a thread of its own, a few at
// a time, its rows made as the program's batch makes them and written, as they are made, in the
// form of one of the program's exports.
class BatchRunner {
public:
    struct Settings {
        std::size_t maxBytes = 64 * 1024 * 1024; // an upload's body
        int maxBatches = 1;                      // at once
    };
    // A list holds at most this many entries; past it nothing is looked up.
    static constexpr qsizetype MaxEntries = 2'000'000;

    enum class Format {
        Ndjson, // a line of JSON per row as it is made, between one of the total and one of counts
        Csv,    // the program's CSV export
        Xlsx,   // its Excel export
        Text,   // its text export
    };
    static std::optional<Format> formatOf(std::string_view name);

    enum class Refusal {
        TooLarge,   // too many entries for the API, or for a sheet
        Unreadable, // the readers refuse the body
        Busy,       // as many batches as allowed are under way
    };
    struct Refused {
        Refusal why;
        QString reason; // in the user's words
    };
    // A batch accepted: its bytes come through `pieces`, which the reader abandons if it goes.
    using Start = Expected<std::shared_ptr<PieceQueue>, Refused>;

    BatchRunner(const LookupService& service, Settings settings);
    // Waits for the batches under way; their readers must have gone, or be sure to go.
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    const Settings& settings() const { return m_settings; }
    // Whether every batch slot is taken now.
    bool full() const;
    // Reads `body` (told apart by `contentType`) and looks up each entry, on a thread of its own
    // at a lower priority than the serving threads. `started` runs once on that thread, or at
    // once when every slot is taken, before any piece is put.
    void run(Format format, std::string contentType, QByteArray body,
             std::function<void(Start)> started);

private:
    // A slot given back when the batch ends, however it ends.
    void release();

    const LookupService& m_service;
    const Settings m_settings;
    std::atomic<int> m_running{0};
    std::mutex m_mutex;
    std::condition_variable m_ended;
};
