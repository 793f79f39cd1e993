// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data/BsonStrings.h"
#include "data/DataText.h"
#include "data/NumberData.h"
#include "data/ProvinceNames.h"
#include "text/GuardedFile.h"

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

// One of libphonenumber's BSON files as a map, read as the number data reads it; fails when the
// file is not one valid document, holds a text that is not UTF-8, or holds no text at all.
inline Expected<PrefixMap, std::string> readBson(const std::string& file)
{
    const Expected<std::string, GuardedFile::Problem> bytes =
        GuardedFile::readSettled(file, DataText::MaxDataFileBytes);
    if (!bytes)
        return Failure{DataText::cannotRead(file, bytes.reason())};
    PrefixMap map;
    const Expected<void, std::string> read =
        forEachBsonString(*bytes, file, [&map](std::string_view key, std::string_view text) {
            if (!bson_utf8_validate(text.data(), text.size(), false))
                return false;
            // The last of a repeated prefix counts, as in the number data's own load.
            map.insert_or_assign(std::string(key), std::string(text));
            return true;
        });
    if (!read)
        return Failure{read.reason()};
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
