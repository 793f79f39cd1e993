// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class ResultTable;

// Writing the result table to a GBK text file: one line per row, the ID padded to 8 bytes,
// three blanks between fields, CR LF after every line.
namespace ResultExport {

// Blanks at both ends removed, then blanks added on the right up to `lngFixStrLen` GBK bytes.
// Never shortens; an empty text stays empty.
QString SetStringFixedLength(const QString& strIn, int lngFixStrLen);

// One row as the file holds it, CR LF included, in GBK. A cell gives at most 1,023 bytes.
QByteArray exportLine(const QStringList& cells);

// What an export wrote.
struct Written {
    int rows = 0;   // 0: the table was empty, and no file was made
    QString notice; // what it could not keep as the table holds it, in the user's words, or empty
};
// What an export wrote, or why it failed, in the user's words.
using Outcome = Expected<Written, QString>;

// The file's lines for rows of a table, a run of rows at a time, as a table fills: its distinct
// texts are encoded once each, however many rows show them.
class LineWriter {
public:
    explicit LineWriter(const ResultTable& table);
    // Rows `first` to `end` (not included) onto `out`.
    void append(QByteArray& out, int first, int end);

private:
    const ResultTable& m_table;
    QVector<QByteArray> m_texts; // the table's texts so far, encoded
    QString m_scratch;
};

// Writes every row of `objListView` to `strFilePath` through a temporary file, so a failure
// leaves an existing file as it was.
Outcome ExportListViewContent(const ResultTable& objListView, const QString& strFilePath);

} // namespace ResultExport
