// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <utility>

// Small workbooks written file by file, to show the import one thing at a time.
namespace TestWorkbook {

using Entries = QList<std::pair<QString, QByteArray>>;

// A zip of `entries`, each deflated.
QByteArray zip(const Entries& entries);

// The files of a workbook whose first sheet (xl/worksheets/numbers.xml, named through the
// workbook's relationships) holds `sheetData` and whose shared strings are `shared`.
Entries filesOf(const QByteArray& sheetData, const QStringList& shared = {});

QByteArray xlsx(const QByteArray& sheetData, const QStringList& shared = {});

// Cells: a number as stored, a shared string by index, an inline string.
QByteArray number(const char* reference, const char* value);
QByteArray shared(const char* reference, int index);
QByteArray inlineText(const char* reference, const QString& text);
QByteArray row(int number, const QByteArray& cells);

} // namespace TestWorkbook
