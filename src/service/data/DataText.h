// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/GuardedFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading and writing the project's converted data files: lines of tab-separated fields under a
// header that carries a checksum of the body; and how the service says a file could not be read.
namespace DataText {

// The most a data or overrides file may hold: the largest shipped file is about 3 MB.
inline constexpr std::uint64_t MaxDataFileBytes = 64u << 20;

// Why the reader refused a file, in the log's words ("not a regular file"), which scripts look for.
std::string refusalText(const GuardedFile::Problem& problem);
// How the service says a file could not be read: "cannot read PATH: why".
std::string cannotRead(const std::string& path, const GuardedFile::Problem& problem);

// Lower-case hex of the SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

// Splits off the next line (without its '\n'); false at the end of the text.
bool nextLine(std::string_view& text, std::string_view& line);

std::vector<std::string_view> fields(std::string_view line);

// The value of `key=` among a header's fields; empty when it is not there.
std::string_view headerValue(const std::vector<std::string_view>& header, std::string_view key);

// What a header says of the body under it: `entries=`, `bytes=` and `sha256=`.
struct Seal {
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::string_view sha256;
};
// Nothing when one of the three is missing or not a number.
std::optional<Seal> sealOf(const std::vector<std::string_view>& header);

} // namespace DataText
