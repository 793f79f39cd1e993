// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataText.h"

#include <charconv>
#include <cstring>
#include <openssl/sha.h>

namespace DataText {

std::string refusalText(const GuardedFile::Problem& problem)
{
    using enum GuardedFile::Refusal;
    // Refusals about the file's kind, size or change get fixed texts; the remaining kinds fall
    // through to the errno text carried in problem.error.
    switch (problem.refusal) {
    case Folder:
    case NotRegular:
        return "not a regular file";
    case TooLarge:
        // The shift converts bytes to whole MiB, rounding down.
        return "larger than " + std::to_string(MaxDataFileBytes >> 20) + " MiB";
    case Changed:
        return "it changed while it was read";
    case Missing:
    case NoPermission:
    case SystemError:
        break;
    }
    return std::strerror(problem.error);
}

std::string cannotRead(const std::string& path, const GuardedFile::Problem& problem)
{
    return "cannot read " + path + ": " + refusalText(problem);
}

// The 32 digest bytes become 64 lowercase hex characters, high nibble first; for example, a byte
// 0xa5 becomes "a5".
std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

// The returned line excludes the '\n' but keeps any '\r'. A last line without a newline is still
// returned, and a trailing '\n' gives no extra empty line, since false comes only once `text` is
// empty.
bool nextLine(std::string_view& text, std::string_view& line)
{
    if (text.empty())
        return false;
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return true;
}

// The line is split on every tab, and empty fields are kept: "a\t\tb" gives three fields, and an
// empty line gives one empty field.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
        out.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    out.push_back(line);
    return out;
}

std::string_view headerValue(const std::vector<std::string_view>& header, std::string_view key)
{
    // The first field of the form key=... wins. The size check guarantees there is a character at
    // key.size() to test for '='; the value after it may be empty.
    for (std::string_view field : header)
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == '=')
            return field.substr(key.size() + 1);
    return {};
}

std::optional<Seal> sealOf(const std::vector<std::string_view>& header)
{
    Seal seal;
    const auto number = [&header](std::string_view key, std::size_t& value) {
        const std::string_view text = headerValue(header, key);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole value must parse as a number. An empty value, "12x", "-1" or an out-of-range
        // value is refused.
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    // The hash is only required to be non-empty here; callers compare it with sha256Hex of the
    // body.
    seal.sha256 = headerValue(header, "sha256");
    if (!number("entries", seal.entries) || !number("bytes", seal.bytes) || seal.sha256.empty())
        return std::nullopt;
    return seal;
}

} // namespace DataText
