// SPDX-License-Identifier: GPL-3.0-or-later
// Every POSIX call the program makes on its files is in this file, and no other file outside the
// service includes a POSIX header: a Windows build replaces this one file.
#include "GuardedFile.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace GuardedFile {

namespace {

// Read once, from the kernel's status of the process where it says it: the system call that
// reads the mask also sets it, and flipping it to 0 for a moment would let another thread create
// a file open to all. A module loaded later, with threads running, loads this file too.
const mode_t processUmask = [] {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool octal = false;
                const uint mask = line.mid(6).trimmed().toUInt(&octal, 8);
                if (octal)
                    return mode_t(mask);
            }
    // Older kernels do not say it: this runs as the program loads, before its threads.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
};

// The system's refusals a user meets and each side words apart; any other is told by its text.
Problem systemProblem(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return {Refusal::Missing, error};
    case EACCES:
        return {Refusal::NoPermission, error};
    default:
        return {Refusal::SystemError, error};
    }
}

// What the open file is, or why it is not taken.
std::optional<Problem> refusalOf(const struct stat& status, std::uint64_t sizeLimit)
{
    if (S_ISDIR(status.st_mode))
        return Problem{Refusal::Folder};
    if (!S_ISREG(status.st_mode))
        return Problem{Refusal::NotRegular};
    if (std::uint64_t(status.st_size) > sizeLimit)
        return Problem{Refusal::TooLarge};
    return std::nullopt;
}

bool sameSizeAndTime(const struct stat& before, const struct stat& after)
{
    return after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

void letSettle(const struct stat& status)
{
    using namespace std::chrono;
    const auto changed = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec)));
    const auto age = system_clock::now() - changed;
    if (age >= decltype(age)::zero() && age < SettleTime)
        std::this_thread::sleep_for(SettleTime - age);
}

// Reads `size` bytes into `into` from where the file stands, then tries one byte more: a file
// that grew since it was looked at shows it without being read on for ever. Whether the file
// held exactly `size` bytes.
Expected<bool, int> readExactly(int descriptor, char* into, std::size_t size)
{
    std::size_t got = 0;
    char extra = 0;
    for (;;) {
        const bool past = got == size;
        const ssize_t n = ::read(descriptor, past ? &extra : into + got, past ? 1 : size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure{errno};
        if (n == 0)
            return got == size;
        if (past)
            return false;
        got += std::size_t(n);
    }
}

// Whether the file holds `bytes` and nothing after them, read again a piece at a time.
Expected<bool, int> holdsJust(int descriptor, std::string_view bytes)
{
    char piece[65536];
    for (std::size_t at = 0; at <= bytes.size();) {
        const std::size_t wanted = std::min(sizeof piece, bytes.size() - at + 1);
        const ssize_t n = ::pread(descriptor, piece, wanted, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure{errno};
        if (n == 0 && at == bytes.size())
            return true;
        if (n == 0 || std::size_t(n) > bytes.size() - at ||
            std::memcmp(piece, bytes.data() + at, std::size_t(n)) != 0)
            return false;
        at += std::size_t(n);
    }
    return true;
}

enum class Reads { Once, SettledAndTwice };

template <typename Bytes>
Expected<Bytes, Problem> readGuarded(const std::string& path, std::uint64_t sizeLimit, Reads reads,
                                     const std::function<void()>& betweenLooks)
{
    // Not blocking: opening a pipe for reading otherwise waits for a writer, maybe for ever.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Failure{systemProblem(errno)};
    const Closer closer{descriptor};
    struct stat before {};
    if (::fstat(descriptor, &before) != 0)
        return Failure{systemProblem(errno)};
    if (const std::optional<Problem> refused = refusalOf(before, sizeLimit))
        return Failure{*refused};
    if (reads == Reads::SettledAndTwice)
        letSettle(before);
    Bytes bytes;
    bytes.resize(typename Bytes::size_type(before.st_size));
    const Expected<bool, int> whole =
        readExactly(descriptor, bytes.data(), std::size_t(bytes.size()));
    if (!whole)
        return Failure{systemProblem(whole.reason())};
    if (!*whole)
        return Failure{Problem{Refusal::Changed}};
    if (betweenLooks)
        betweenLooks();
    if (reads == Reads::SettledAndTwice) {
        const Expected<bool, int> same =
            holdsJust(descriptor, std::string_view(bytes.data(), std::size_t(bytes.size())));
        if (!same)
            return Failure{systemProblem(same.reason())};
        if (!*same)
            return Failure{Problem{Refusal::Changed}};
    }
    struct stat after {};
    if (::fstat(descriptor, &after) != 0)
        return Failure{systemProblem(errno)};
    if (!sameSizeAndTime(before, after))
        return Failure{Problem{Refusal::Changed}};
    return bytes;
}

} // namespace

template <typename Bytes>
Expected<Bytes, Problem> readWhole(const std::string& path, std::uint64_t sizeLimit,
                                   const std::function<void()>& afterRead)
{
    return readGuarded<Bytes>(path, sizeLimit, Reads::Once, afterRead);
}

template <typename Bytes>
Expected<Bytes, Problem> readSettled(const std::string& path, std::uint64_t sizeLimit,
                                     const std::function<void()>& betweenReads)
{
    return readGuarded<Bytes>(path, sizeLimit, Reads::SettledAndTwice, betweenReads);
}

template Expected<std::string, Problem> readWhole(const std::string&, std::uint64_t,
                                                  const std::function<void()>&);
template Expected<QByteArray, Problem> readWhole(const std::string&, std::uint64_t,
                                                 const std::function<void()>&);
template Expected<std::string, Problem> readSettled(const std::string&, std::uint64_t,
                                                    const std::function<void()>&);
template Expected<QByteArray, Problem> readSettled(const std::string&, std::uint64_t,
                                                   const std::function<void()>&);

Expected<InPlaceFile, int> InPlaceFile::open(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Failure{errno};
    return InPlaceFile(descriptor);
}

InPlaceFile::InPlaceFile(InPlaceFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

InPlaceFile::~InPlaceFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

Expected<InPlaceFile::Status, int> InPlaceFile::status() const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        return Failure{errno};
    return Status{S_ISREG(status.st_mode), std::int64_t(status.st_size),
                  std::int64_t(status.st_blocks) * 512};
}

Expected<std::int64_t, int> InPlaceFile::read(char* into, std::int64_t size) const
{
    std::int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(m_descriptor, into + got, std::size_t(size - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failure{errno};
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

Expected<void, int> InPlaceFile::replaceContent(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(m_descriptor, bytes.data() + done, bytes.size() - done, off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return Failure{errno};
        // Nothing written and no error: the disk or the file's size limit is full.
        if (written == 0)
            return Failure{ENOSPC};
        done += std::size_t(written);
    }
    if (::ftruncate(m_descriptor, off_t(bytes.size())) != 0 || ::fsync(m_descriptor) != 0)
        return Failure{errno};
    return {};
}

Expected<void, int> InPlaceFile::close()
{
    const int descriptor = std::exchange(m_descriptor, -1);
    if (::close(descriptor) != 0)
        return Failure{errno};
    return {};
}

Expected<void, int> moveIntoPlace(const std::string& temporary, const std::string& target)
{
    ::chmod(temporary.c_str(), 0666 & ~processUmask);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return Failure{errno};
    return {};
}

} // namespace GuardedFile
