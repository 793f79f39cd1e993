// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NumberColumn.h"
#include "TextFile.h"

#include <QByteArrayView>
#include <QStringView>

// Numbers from a CSV file (RFC 4180: comma-separated fields, quoted fields that may hold
// commas, line ends and doubled quotes; records end at CR LF, LF or a lone CR).
namespace CsvFile {

// Hands the cells of `text` to `sink` record by record, each with the line of the text it
// starts on, or says why the text is no CSV (a quote left open), in the user's words.
Expected<void, QString> walkCells(QStringView text, const NumberColumn::CellSink& sink);

// The number column (NumberColumn) of a CSV file's bytes, decoded as readGbkLines decodes a
// text file: UTF-8 with or without its byte order mark, UTF-16 with it, or GBK. At most
// TextFile::entryCountLimit entries.
// `maxEntries` and `tooMany` as NumberColumn::Limits has them.
TextFile::ReadResult numbersOf(QByteArrayView bytes,
                               qsizetype maxEntries = TextFile::entryCountLimit,
                               bool* tooMany = nullptr);

// The same for the file at `path`, refused as readGbkLines refuses it. Call it off the GUI
// thread.
TextFile::ReadResult readNumbers(const QString& path);

} // namespace CsvFile
