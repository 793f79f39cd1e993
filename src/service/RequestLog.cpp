// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestLog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

void writeAll(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // stderr is gone: nothing better to do with the line
        done += std::size_t(written);
    }
}

// "2026-12-13T06:01:02.123Z ": in UTC to the millisecond.
std::string timeStamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ ", int(millis));
    return text;
}

} // namespace

RequestLog& RequestLog::instance()
{
    // Never destroyed: its thread may still be stuck in write() when the process exits.
    static RequestLog* log = new RequestLog;
    return *log;
}

RequestLog::RequestLog()
{
    // Detached: a stderr nobody reads must not keep the process from exiting.
    std::thread([this] { run(); }).detach();
}

void RequestLog::write(std::string line)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_lines.size() >= Capacity) {
            ++m_dropped;
            m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Every line says when: a log read later, or merged with others, needs no guessing. Taken
        // here, so a line queued after another never shows an earlier time.
        m_lines.push_back({std::chrono::system_clock::now(), std::move(line)});
        wake = m_lines.size() == 1 || m_lines.size() == Batch;
    }
    if (wake)
        m_queued.notify_one();
}

bool RequestLog::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_flushWanted = true;
    m_queued.notify_one();
    return m_written.wait_for(lock, limit, [this] { return m_lines.empty() && !m_writing; });
}

void RequestLog::run()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_queued.wait(lock, [this] { return !m_lines.empty(); });
        m_queued.wait_for(lock, GatherTime,
                          [this] { return m_lines.size() >= Batch || m_flushWanted; });
        m_flushWanted = false;
        std::deque<Line> lines;
        lines.swap(m_lines);
        const std::size_t dropped = m_dropped;
        m_dropped = 0;
        m_writing = true;
        lock.unlock();

        // Stamped here, off the serving threads' way.
        std::string text;
        for (const Line& line : lines)
            text += timeStamp(line.queued) + line.text + '\n';
        if (dropped > 0)
            text += timeStamp(std::chrono::system_clock::now()) +
                    "lumivo-service: " + std::to_string(dropped) + " lines dropped\n";
        writeAll(text);

        lock.lock();
        m_writing = false;
        lock.unlock();
        m_written.notify_all();
    }
}

std::string escapedForLog(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
            escaped += c;
        } else {
            escaped += "\\x";
            escaped += hex[byte >> 4];
            escaped += hex[byte & 15];
        }
    }
    return escaped;
}
