// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataReloader.h"

#include <exception>
#include <new>

// m_thread is declared last, so it is constructed after the callbacks, the mutex and the flags
// that run() uses, and the thread starts within this constructor.
DataReloader::DataReloader(Serve serve, NumberData::Files files, Say say)
    : m_serve(std::move(serve)), m_files(std::move(files)), m_say(std::move(say)),
      m_thread([this] { run(); })
{
}

DataReloader::~DataReloader()
{
    {
        const std::lock_guard lock(m_mutex);
        // m_stopping is set under the lock, so the wait predicate cannot miss it. join() then
        // waits for any load in progress; callbacks still queued when the thread stops never run.
        m_stopping = true;
    }
    m_wanted.notify_one();
    m_thread.join();
}

void DataReloader::reload(Done done)
{
    {
        const std::lock_guard lock(m_mutex);
        // A flag rather than a count, so several calls before the thread wakes lead to one load,
        // and every `done` collected so far gets its result.
        m_requested = true;
        if (done)
            m_waiting.push_back(std::move(done));
    }
    m_wanted.notify_one();
}

void DataReloader::run()
{
    for (;;) {
        std::vector<Done> waiting;
        {
            std::unique_lock lock(m_mutex);
            m_wanted.wait(lock, [this] { return m_requested || m_stopping; });
            // Stopping is checked first, so it wins over a pending request.
            if (m_stopping)
                return;
            m_requested = false;
            // The callbacks are taken under the lock; ones queued while this load runs stay in
            // m_waiting for the next round, which m_requested will trigger.
            waiting.swap(m_waiting);
            // Set before the lock is released, so loading() reports true from the moment a request
            // has been taken.
            m_loading = true;
        }
        m_say("reloading the number data");
        const Result result = load();
        m_loading = false;
        (result ? m_reloaded : m_refused).fetch_add(1, std::memory_order_relaxed);
        m_say(result ? "number data reloaded: " + *result
                     : "reload refused, still serving the data loaded before: " + result.reason());
        // The callbacks run outside the mutex, so one of them may call reload() again without
        // deadlock.
        for (const Done& done : waiting)
            done(result);
    }
}

DataReloader::Result DataReloader::load()
{
    // Whatever the swap throws fails the reload like any other: the data served so far stays.
    try {
        return loadAndSwap();
    } catch (const std::bad_alloc&) {
        return Failure{"out of memory while reloading the number data"};
    } catch (const std::exception& error) {
        return Failure{std::string(error.what())};
    }
}

DataReloader::Result DataReloader::loadAndSwap()
{
    // Everything is checked before m_serve is called, so a refused reload never reaches the data
    // being served.
    Expected<NumberData::Loaded, std::string> loaded = NumberData::load(m_files);
    if (!loaded)
        return Failure{loaded.reason()};
    // At start the service may run without bad overrides; on a reload, dropping overrides that
    // served until now would change answers nobody asked to change.
    if (loaded->overridesRefused)
        return Failure{"overrides refused: " + loaded->overridesRefused->error};
    if (loaded->overridesEmpty)
        return Failure{"overrides refused: " + loaded->overridesEmpty->error};
    NumberData& data = loaded->data;
    std::string sources;
    for (const NumberData::Source& source : data.sources())
        sources += (sources.empty() ? "" : ", ") + source.name + " released " +
                   std::to_string(source.released) + " (" + std::to_string(source.prefixes) +
                   " prefixes)";
    // The data is moved into a shared pointer to const and handed on. The returned summary lists
    // each source as "name released N (M prefixes)", joined with ", ".
    m_serve(std::make_shared<const NumberData>(std::move(data)));
    return sources;
}
