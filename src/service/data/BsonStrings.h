// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <bson/bson.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reading libphonenumber's data files: one BSON document of prefix keys and text values.

// Calls `visit(key, text)` for every UTF-8 string of a BSON document; fails when the bytes are
// not one valid document or `visit` refuses a text as not UTF-8.
template <typename Visit>
inline Expected<void, std::string> forEachBsonString(const std::string& bytes,
                                                     const std::string& file, Visit visit)
{
    bson_t document;
    bson_iter_t it;
    // The iterator checks every length against the bytes; err_off tells corruption from the end.
    const auto invalid = [&] { return Failure{"not a valid BSON document: " + file}; };
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size()) ||
        !bson_iter_init(&it, &document))
        return invalid();
    std::size_t strings = 0;
    while (bson_iter_next(&it)) {
        if (!BSON_ITER_HOLDS_UTF8(&it))
            continue;
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&it, &length);
        if (!visit(std::string_view(bson_iter_key(&it)), std::string_view(text, length)))
            return Failure{"text that is not UTF-8 in " + file};
        ++strings;
    }
    if (it.err_off != 0)
        return invalid();
    if (strings == 0)
        return Failure{"no prefixes in " + file};
    return {};
}
