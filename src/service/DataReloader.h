// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NumberData.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LookupService;
class ServiceMetrics;

// Loads the number data files again on a thread of its own and swaps the new data into the
// service; files that do not load, overrides included, leave the data served before in place.
class DataReloader {
public:
    // The sources now served, or why the files were refused.
    using Result = Expected<std::string, std::string>;
    using Done = std::function<void(const Result&)>;

    // `service` and `metrics` must outlive the reloader.
    DataReloader(LookupService& service, NumberData::Files files, ServiceMetrics& metrics);
    ~DataReloader();

    // Queues a reload and returns at once; `done` runs on the reloader's thread. Requests that
    // queue up while a load runs share the next load, which starts after them.
    void reload(Done done = {});
    // True while a load runs.
    bool loading() const { return m_loading.load(); }

private:
    void run();
    Result load();
    Result loadAndSwap();

    LookupService& m_service;
    const NumberData::Files m_files;
    ServiceMetrics& m_metrics;
    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::vector<Done> m_waiting;
    bool m_requested = false;
    bool m_stopping = false;
    std::atomic<bool> m_loading{false};
    std::thread m_thread;
};
