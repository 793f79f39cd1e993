// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "service/FileBytes.h"
#include "service/NumberData.h"
#include "service/ProvinceNames.h"

#include <bson/bson.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// libphonenumber's data as plain maps, for the tests, fuzz targets and benchmarks that check the
// number data's table against the prefixes it was built from.
namespace fuzz {

// Prefix (national digits, without 86) to text, as libphonenumber's data gives it.
using PrefixMap = std::map<std::string, std::string>;

// One of libphonenumber's BSON files as a map; nullopt with `error` set when the file is not one
// valid document, holds a text that is not UTF-8, or holds no text at all.
inline std::optional<PrefixMap> readBson(const std::string& file, std::string& error)
{
    const std::optional<std::string> bytes = fileBytes(file, error);
    if (!bytes)
        return std::nullopt;
    const auto invalid = [&] {
        error = "not a valid BSON document: " + file;
        return std::nullopt;
    };
    bson_t document;
    bson_iter_t it;
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes->data()),
                          bytes->size()) ||
        !bson_iter_init(&it, &document))
        return invalid();
    PrefixMap map;
    while (bson_iter_next(&it)) {
        if (!BSON_ITER_HOLDS_UTF8(&it))
            continue;
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&it, &length);
        if (!bson_utf8_validate(text, length, false)) {
            error = "text that is not UTF-8 in " + file;
            return std::nullopt;
        }
        // The last of a repeated prefix counts, as in the number data's own load.
        map.insert_or_assign(std::string(bson_iter_key(&it)), std::string(text, length));
    }
    // The iterator stops at the end and at corruption alike; err_off tells them apart.
    if (it.err_off != 0)
        return invalid();
    if (map.empty()) {
        error = "no prefixes in " + file;
        return std::nullopt;
    }
    return map;
}

// Number data of libphonenumber-shaped maps alone: place descriptions ("广东省深圳市") and
// carriers, as one source released at `released`.
inline NumberData numberData(const PrefixMap& geocodes, const PrefixMap& carriers,
                             long long released = 0)
{
    NumberData::Builder builder;
    const int source = builder.addSource("libphonenumber", released);
    for (const auto& [prefix, description] : geocodes) {
        const ProvinceNames::Place place = ProvinceNames::split(description);
        builder.add(source, prefix, builder.place(source, place.province, place.city),
                    NumberData::Builder::Untouched);
    }
    for (const auto& [prefix, name] : carriers)
        builder.add(source, prefix, NumberData::Builder::Untouched, builder.carrier(source, name));
    return builder.build();
}

} // namespace fuzz
