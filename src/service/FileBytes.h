// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

// A whole file's bytes in one read; nullopt when it cannot be opened or read.
inline std::optional<std::string> fileBytes(const std::string& path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (!file)
        return std::nullopt;
    std::string bytes;
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) == 0 && status.st_size > 0)
        bytes.reserve(std::size_t(status.st_size));
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, got);
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}
