// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Expected.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Whole files read, and overwritten in place, through the open file rather than by its name, so
// what was checked is what is read or written. The program's imports and the service's data files
// are read this way; each side says the refusals in its own words. Paths are names as the system
// takes them (QFile::encodeName); a failure of the system carries its error number (errno). No Qt
// here: the service's headers include this one, and Qt's keywords clash with Asio's names.
namespace GuardedFile {

// Why a file was not read.
enum class Refusal {
    Missing,      // nothing at the path, or a folder on the way is not one
    NoPermission, // the user may not read it
    Folder,
    NotRegular, // a pipe, a device, a socket: reading one may never end
    TooLarge,   // over the limit the caller gave
    Changed,    // written to while it was read
    SystemError,
};
struct Problem {
    Refusal refusal = Refusal::SystemError;
    int error = 0; // the system's error number, where the system refused
};

// The file at `path` whole, as std::string or QByteArray. Opened without blocking, so a pipe put
// where the file was cannot hang the read, and taken only as a regular file of at most `sizeLimit`
// bytes whose size and time are the same after the read as before: one read, for the program's
// imports of up to hundreds of MB. `afterRead` runs between the read and the second look at the
// file; tests change the file there.
template <typename Bytes = std::string>
Expected<Bytes, Problem> readWhole(const std::string& path, std::uint64_t sizeLimit,
                                   const std::function<void()>& afterRead = {});

// A file changed this recently may still be mid-write: its writer gets this long to finish, and
// a write after it then shows in the file's time even where times are coarse.
inline constexpr std::chrono::milliseconds SettleTime{100};

// As readWhole, for a small file another program may rewrite in place at any time (the service's
// data and overrides files): one changed less than SettleTime ago is left to settle first, and it
// is read twice, both reads to agree, as size and time alone miss a same-size rewrite within one
// tick of the clock. `betweenReads` runs after the first read, where a change is hardest to see.
template <typename Bytes = std::string>
Expected<Bytes, Problem> readSettled(const std::string& path, std::uint64_t sizeLimit,
                                     const std::function<void()>& betweenReads = {});

// An existing file opened to be overwritten where it is, for a save into a folder that takes no
// new file. Closed when it goes.
class InPlaceFile {
public:
    static Expected<InPlaceFile, int> open(const std::string& path);
    InPlaceFile(InPlaceFile&& other) noexcept;
    InPlaceFile& operator=(InPlaceFile&&) = delete;
    ~InPlaceFile();

    struct Status {
        bool regular = false;
        std::int64_t size = 0;
        std::int64_t allocated = 0; // bytes of the blocks it holds: fewer than its size when sparse
    };
    Expected<Status, int> status() const;
    // Reads the first `size` bytes into `into`; how many there were, fewer where the file ends.
    Expected<std::int64_t, int> read(char* into, std::int64_t size) const;
    // Makes `bytes` the whole content, and makes it reach the disk.
    Expected<void, int> replaceContent(std::string_view bytes);
    // A failure here may be a write that never reached the disk.
    Expected<void, int> close();

private:
    explicit InPlaceFile(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};

// Renames the finished `temporary` file onto `target`, which it replaces at once, giving it the
// mode a new file of the user's gets rather than a temporary file's private one.
Expected<void, int> moveIntoPlace(const std::string& temporary, const std::string& target);

} // namespace GuardedFile
