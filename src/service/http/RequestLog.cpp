// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

// Ahead of each line's text in the queue.
struct Record {
    std::chrono::system_clock::rep queued;
    std::size_t length;
};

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

// Appends "2026-12-13T06:01:02.123Z ": in UTC to the millisecond. The date and time of day are
// made once a second, not once a line: a busy log writes thousands of lines in each.
class TimeStamps {
public:
    void append(std::string& text, std::chrono::system_clock::time_point at)
    {
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
        const std::time_t seconds = std::time_t(millis / 1000);
        if (seconds != m_seconds || m_second.empty()) {
            std::tm utc{};
            ::gmtime_r(&seconds, &utc);
            char buffer[32];
            m_second.assign(buffer,
                            std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc));
            m_seconds = seconds;
        }
        const int within = int(millis % 1000);
        text += m_second;
        text += '.';
        text += char('0' + within / 100);
        text += char('0' + within / 10 % 10);
        text += char('0' + within % 10);
        text += "Z ";
    }

private:
    std::time_t m_seconds = 0;
    std::string m_second;
};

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
        if (m_queuedLines >= Capacity) {
            ++m_dropped;
            m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Every line says when: a log read later, or merged with others, needs no guessing. Taken
        // here, so a line queued after another never shows an earlier time.
        const Record record{std::chrono::system_clock::now().time_since_epoch().count(),
                            line.size()};
        m_queue.append(reinterpret_cast<const char*>(&record), sizeof record);
        m_queue += line;
        ++m_queuedLines;
        wake = m_queuedLines == 1 || m_queuedLines == Batch;
    }
    if (wake)
        m_queued.notify_one();
}

bool RequestLog::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_flushWanted = true;
    m_queued.notify_one();
    return m_written.wait_for(lock, limit, [this] { return m_queuedLines == 0 && !m_writing; });
}

void RequestLog::run()
{
    TimeStamps stamps;
    std::string text;
    std::string records;
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_queued.wait(lock, [this] { return m_queuedLines > 0; });
        m_queued.wait_for(lock, GatherTime,
                          [this] { return m_queuedLines >= Batch || m_flushWanted; });
        m_flushWanted = false;
        records.clear();
        records.swap(m_queue);
        m_queuedLines = 0;
        const std::size_t dropped = m_dropped;
        m_dropped = 0;
        m_writing = true;
        lock.unlock();

        // Stamped here, off the serving threads' way, into one buffer whose room is kept.
        text.clear();
        for (std::size_t at = 0; at < records.size();) {
            Record record;
            std::memcpy(&record, records.data() + at, sizeof record);
            at += sizeof record;
            stamps.append(text, std::chrono::system_clock::time_point(
                                    std::chrono::system_clock::duration(record.queued)));
            text.append(records, at, record.length);
            text += '\n';
            at += record.length;
        }
        if (dropped > 0) {
            stamps.append(text, std::chrono::system_clock::now());
            text += "lumivo-service: " + std::to_string(dropped) + " lines dropped\n";
        }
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
