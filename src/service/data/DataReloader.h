// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NumberData.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Loads the number data files again on a thread of its own and hands the new data on to be
// served; files that do not load, overrides included, leave the data served before in place.
class DataReloader {
public:
    // The sources now served, or why the files were refused.
    using Result = Expected<std::string, std::string>;
    using Done = std::function<void(const Result&)>;
    // Takes the data loaded, to serve from now on.
    using Serve = std::function<void(std::shared_ptr<const NumberData>)>;
    // A line for the service's log, without the program's name.
    using Say = std::function<void(const std::string&)>;

    DataReloader(Serve serve, NumberData::Files files, Say say);
    ~DataReloader();

    // Queues a reload and returns at once; `done` runs on the reloader's thread. Requests that
    // queue up while a load runs share the next load, which starts after them.
    void reload(Done done = {});
    // True while a load runs.
    bool loading() const { return m_loading.load(); }
    // Reloads so far that served new data, and that were refused.
    std::uint64_t reloaded() const { return m_reloaded.load(std::memory_order_relaxed); }
    std::uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }

private:
    void run();
    Result load();
    Result loadAndSwap();

    const Serve m_serve;
    const NumberData::Files m_files;
    const Say m_say;
    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::vector<Done> m_waiting;
    bool m_requested = false;
    bool m_stopping = false;
    std::atomic<bool> m_loading{false};
    std::atomic<std::uint64_t> m_reloaded{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::thread m_thread;
};
