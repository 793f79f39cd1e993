// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "text/Expected.h"

// The most a data or overrides file may hold: the largest shipped file is about 3 MB.
inline constexpr std::uint64_t MaxDataFileBytes = 64u << 20;

// fileBytes's own reasons, beside the system's; the window says each in its own words.
namespace FileRefusal {
inline constexpr const char* NotRegular = "not a regular file";
inline constexpr const char* TooLarge = "larger than 64 MiB";
inline constexpr const char* Changed = "it changed while it was read";
} // namespace FileRefusal

// How the service says a file could not be read: "cannot read PATH: why".
inline std::string cannotRead(const std::string& path, const std::string& why)
{
    return "cannot read " + path + ": " + why;
}

// A file changed this recently may still be mid-write: its writer gets this long to finish, and
// a write after it then shows in the file's time even where times are coarse.
inline constexpr std::chrono::milliseconds SettleTime{100};

// A whole data file's bytes in one read, or why not (the reason alone, for cannotRead). Opened
// without blocking and taken only as a regular file of at most MaxDataFileBytes that did not
// change while it was read: a FIFO, a device, a sparse giant or a file being written must not
// hang the reader, exhaust its memory or be half taken. Size and time alone miss a same-size
// rewrite within one tick of the clock, so the file is read twice and both must agree.
// `betweenReads`, for tests: runs after the first read, where a change is hardest to see.
inline Expected<std::string, std::string> fileBytes(const std::string& path,
                                                    const std::function<void()>& betweenReads = {})
{
    const auto refuse = [](const std::string& why) { return Failure{why}; };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(before.st_mode))
        return refuse(FileRefusal::NotRegular);
    if (std::uint64_t(before.st_size) > MaxDataFileBytes)
        return refuse(FileRefusal::TooLarge);
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(before.st_mtim.tv_sec) +
            std::chrono::nanoseconds(before.st_mtim.tv_nsec)));
    const auto age = std::chrono::system_clock::now() - changed;
    if (age >= decltype(age)::zero() && age < SettleTime)
        std::this_thread::sleep_for(SettleTime - age);
    std::string bytes(std::size_t(before.st_size), '\0');
    std::size_t got = 0;
    // One byte more than the size: a file that grows shows it.
    char extra = 0;
    for (;;) {
        char* into = got < bytes.size() ? bytes.data() + got : &extra;
        const std::size_t wanted = got < bytes.size() ? bytes.size() - got : 1;
        const ssize_t n = ::read(fd, into, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(std::strerror(errno));
        if (n == 0)
            break;
        if (got >= bytes.size())
            return refuse(FileRefusal::Changed);
        got += std::size_t(n);
    }
    if (got != bytes.size())
        return refuse(FileRefusal::Changed);
    if (betweenReads)
        betweenReads();
    // The second read compares as it goes, a piece at a time, and again one byte past the end.
    char piece[65536];
    for (std::size_t at = 0; at <= bytes.size();) {
        const std::size_t wanted = std::min(sizeof piece, bytes.size() - at + 1);
        const ssize_t n = ::pread(fd, piece, wanted, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(std::strerror(errno));
        if (n == 0 && at == bytes.size())
            break;
        if (n == 0 || std::size_t(n) > bytes.size() - at ||
            std::memcmp(piece, bytes.data() + at, std::size_t(n)) != 0)
            return refuse(FileRefusal::Changed);
        at += std::size_t(n);
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return refuse(FileRefusal::Changed);
    return bytes;
}
