// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultExport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

class ResultTable;

// The result table for spreadsheet programs: an Excel workbook, or CSV as Excel reads it.
namespace ResultSpreadsheet {

// The most data rows one sheet holds: Excel's 1,048,576 rows less the header.
inline constexpr int MaxSheetRows = 1048575;

// Every column's header: the table's, then those only the spreadsheets carry.
const QStringList& columnHeaders();

// One CSV field: an apostrophe before a text that begins like a formula (=, +, -, @, tab, CR),
// then quoted when it holds a comma, a quote or a line break, quotes doubled.
QString csvField(QStringView text);

// The whole CSV file: a UTF-8 byte order mark, the header, one line per row, CR LF after each.
QByteArray csvBytes(const ResultTable& table);
// Its parts, for a file sent as the table fills: the mark and the header, then rows `first` to
// `end` (not included).
QByteArray csvHead();
QByteArray csvLines(const ResultTable& table, int first, int end);

// Both write through a temporary file and rename it into place, as the text export does.
ResultExport::Outcome exportCsv(const ResultTable& table, const QString& path);
// One sheet with the header frozen; the phone number and the other cells as text, the ID as a
// number where it is one. A cell over Excel's 32,767 characters is cut, and characters XML
// cannot hold become U+FFFD; the outcome's reason then says so, naming the first such row.
ResultExport::Outcome exportXlsx(const ResultTable& table, const QString& path);
// Why a workbook cannot hold `rows` rows, in the user's words.
QString tooManyRows(int rows);
// The workbook's bytes, made in a private temporary folder and read back; an empty table gives a
// sheet of the header alone.
Expected<QByteArray, QString> xlsxBytes(const ResultTable& table);

} // namespace ResultSpreadsheet
