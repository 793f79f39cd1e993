// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultExport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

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
// The mark and the header the file begins with.
QByteArray csvHead();

// The file's lines for rows of a table, a run of rows at a time, as a table fills: its distinct
// texts are made fields once each, however many rows show them.
class CsvWriter {
public:
    explicit CsvWriter(const ResultTable& table);
    // Rows `first` to `end` (not included) onto `out`.
    void append(QByteArray& out, int first, int end);

private:
    const ResultTable& m_table;
    QVector<QByteArray> m_texts; // the table's texts so far, as fields in UTF-8
    QString m_scratch;
};

// Both write through a temporary file and rename it into place, as the text export does.
ResultExport::Outcome exportCsv(const ResultTable& table, const QString& path);
// One sheet with the header frozen; the phone number and the other cells as text, the ID as a
// number where it is one (ResultWorkbook). A cell over Excel's 32,767 characters is cut, and
// characters XML cannot hold become U+FFFD; the outcome's notice then says so, naming the first
// such row. The workbook goes to the temporary file as it is made.
ResultExport::Outcome exportXlsx(const ResultTable& table, const QString& path);
// Why a workbook cannot hold `rows` rows, in the user's words.
QString tooManyRows(int rows);
// The same workbook's bytes, made in memory; an empty table gives a sheet of the header alone.
Expected<QByteArray, QString> xlsxBytes(const ResultTable& table);

} // namespace ResultSpreadsheet
