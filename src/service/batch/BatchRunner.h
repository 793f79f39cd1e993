// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/BatchApi.h"

#include <QtGlobal>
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

// Whole lists looked up at once for the team's batch API: a few at a time, each list read by the
// program's readers, its rows made as the program's batch makes them and written, as they are
// made, in the form of one of the program's exports.
class BatchRunner final : public BatchApi {
public:
    struct Settings {
        std::size_t maxBytes = 64 * 1024 * 1024; // an upload's body
        int maxBatches = 1;                      // at once
    };
    // A list holds at most this many entries; past it nothing is looked up.
    static constexpr qsizetype MaxEntries = 2'000'000;

    BatchRunner(const LookupService& service, Settings settings);
    // Waits for the batches under way; their readers must have gone, or be sure to go.
    ~BatchRunner() override;
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    std::size_t maxBytes() const override { return m_settings.maxBytes; }
    int maxBatches() const override { return m_settings.maxBatches; }
    bool full() const override;
    // Each on a thread of its own, at a lower priority than the serving threads; `started` runs
    // on that thread, or at once when every slot is taken.
    void run(Output output, std::string contentType, std::string body,
             std::function<void(Start)> started) override;

private:
    // A slot given back when the batch ends, however it ends.
    void release();

    const LookupService& m_service;
    const Settings m_settings;
    std::atomic<int> m_running{0};
    std::mutex m_mutex;
    std::condition_variable m_ended;
};
