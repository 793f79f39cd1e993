// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ZipWriter.h"
#include "text/Expected.h"

#include <QString>

class ResultTable;

// The result table as an Excel workbook, made as it is written: the sheet's XML is deflated into
// the zip a run of rows at a time, so a million rows never stand in memory as cells or as XML.
namespace ResultWorkbook {

// Writes the workbook of `table` into `sink`: one sheet "查询结果" under a bold, frozen header,
// each column as wide as ResultColumns says, the ID as a number where it is one and every other
// cell as text (shared strings for the table's texts and codes, inline for the phone numbers). A
// cell over Excel's 32,767 characters is cut, and characters XML cannot hold become U+FFFD; then
// the notice it gives says so, naming the first such row. Without rows the sheet holds the header.
// Gives that notice (empty when nothing changed), or why the workbook could not be written: on
// a sink that failed, the sink's owner knows better and says so instead.
Expected<QString, QString> write(const ResultTable& table, const ZipWriter::Sink& sink);

} // namespace ResultWorkbook
