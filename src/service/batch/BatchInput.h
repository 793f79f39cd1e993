// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/TextFile.h"

#include <QByteArray>
#include <string_view>

// What an uploaded list holds, read by the same readers as the program's import, from memory:
// an upload is never written to disk.
namespace BatchInput {

enum class Form { Text, Csv, Workbook };

// The form told by the Content-Type; where that says only "bytes" (or nothing, or curl's
// default form type, or what a browser on Windows calls a .csv file), by the first bytes: a zip
// is a workbook, as is an old .xls, which the workbook reader then names.
Form formOf(std::string_view contentType, QByteArrayView body);

// Why a body gives no entries.
struct Unread {
    bool tooMany;   // more than the entries asked for at most; else the readers refuse it
    QString reason; // in the user's words
};

// At most `maxEntries` entries the body gives the list, or why it gives none. Reading stops past
// the limit, so a body of many short lines costs no more than the limit's worth.
Expected<TextFile::TextLines, Unread> entriesOf(std::string_view contentType,
                                                const QByteArray& body, qsizetype maxEntries);

} // namespace BatchInput
