// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/TextFile.h"

#include <QByteArray>
#include <string_view>

// What an uploaded list holds, read by the same readers as the program's import, from memory:
// an upload is never written to disk.
namespace BatchInput {

enum class Form { Text, Csv, Workbook };

// The form told by the Content-Type; where that says only "bytes" (or nothing, or what a
// browser on Windows calls a .csv file), by the first bytes: a zip is a workbook, as is an old
// .xls, which the workbook reader then names.
Form formOf(std::string_view contentType, QByteArrayView body);

// The entries the body gives the list, or why it gives none, in the user's words.
TextFile::ReadResult entriesOf(std::string_view contentType, const QByteArray& body);

} // namespace BatchInput
