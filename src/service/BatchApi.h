// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "http/HttpEndpoints.h"
#include "text/Expected.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What the batch API's route asks of whatever looks whole lists up: the service answers single
// lookups from its data and knows nothing of the program's readers and exports, which the lists
// are read and written with (lumivo-service's batch room).
class BatchApi {
public:
    enum class Format {
        Ndjson, // a line of JSON per row as it is made, between one of the total and one of counts
        Csv,    // the program's CSV export
        Xlsx,   // its Excel export
        Text,   // its text export
        Zip,    // one file of the program's split exports a group, packed in a zip
    };
    static std::optional<Format> formatOf(std::string_view name)
    {
        if (name == "zip")
            return Format::Zip;
        if (name == "ndjson")
            return Format::Ndjson;
        if (name == "csv")
            return Format::Csv;
        if (name == "xlsx")
            return Format::Xlsx;
        if (name == "txt")
            return Format::Text;
        return std::nullopt;
    }

    // How a zip groups the rows, as the program's 按省份导出, 按城市导出 and 按运营商导出 do.
    enum class Group { Province, City, Carrier };
    static std::optional<Group> groupOf(std::string_view name)
    {
        if (name == "province")
            return Group::Province;
        if (name == "city")
            return Group::City;
        if (name == "carrier")
            return Group::Carrier;
        return std::nullopt;
    }
    // What a batch answers with: a form, and for a zip the groups and each file's form.
    struct Output {
        Format format = Format::Ndjson;
        Group group = Group::Province;
        Format files = Format::Csv; // Csv, Xlsx or Text
    };

    enum class Refusal {
        TooLarge,   // too many entries for the API, or for a sheet
        Unreadable, // the readers refuse the body
        Busy,       // as many batches as allowed are under way
    };
    struct Refused {
        Refusal why;
        QString reason; // in the user's words
    };
    // A batch accepted: its bytes, as they are made; letting go of them stops the batch.
    using Start = Expected<std::shared_ptr<HttpBodyStream>, Refused>;

    virtual ~BatchApi() = default;
    virtual std::size_t maxBytes() const = 0; // of an upload's body
    virtual int maxBatches() const = 0;       // at once
    // Whether every batch slot is taken now.
    virtual bool full() const = 0;
    // Reads `body` (told apart by `contentType`) and looks up each entry, off the serving
    // threads. `started` runs once, on any thread, before any of the answer is made.
    virtual void run(Output output, std::string contentType, std::string body,
                     std::function<void(Start)> started) = 0;
};
