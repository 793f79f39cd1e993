// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultExport.h"

#include "ResultTable.h"
#include "text/Gbk.h"
#include "text/TextFile.h"

namespace {

constexpr int MaxCellBytes = 1023;
constexpr int IdWidth = 8;

// At most the cell's first 1,023 GBK bytes, cut between characters so no half character is left.
QStringView cappedCell(QStringView text)
{
    if (Gbk::byteWidth(text) <= MaxCellBytes)
        return text;
    qsizetype width = 0;
    qsizetype end = 0;
    for (; end < text.size(); ++end) {
        width += Gbk::byteWidth(text.sliced(end, 1));
        if (width > MaxCellBytes)
            break;
    }
    return text.first(end);
}

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin);
}

// SetStringFixedLength written onto `out`, without a text of its own.
void appendFixedLength(QString& out, QStringView text, int width)
{
    const QStringView s = trimBlanks(text);
    const qsizetype bytes = Gbk::byteWidth(s);
    out += s;
    if (bytes >= 1 && width >= 1 && width - bytes >= 1)
        out.resize(out.size() + width - bytes, u' ');
}

void appendCell(QString& out, qsizetype column, QStringView text)
{
    if (column > 0)
        out += QLatin1String("   ");
    if (column == 0)
        appendFixedLength(out, cappedCell(text), IdWidth);
    else
        out += cappedCell(text);
}

// Appends one row's line to `out`; the whole file is encoded at once.
void appendLine(QString& out, const QStringList& cells)
{
    for (qsizetype column = 0; column < cells.size(); ++column)
        appendCell(out, column, cells[column]);
    out += QLatin1String("\r\n");
}

// The same line read straight from the table, without a list of cells per row.
void appendLine(QString& out, const ResultTable& table, int row, QString& scratch)
{
    for (int column = 0; column < ResultTable::ColumnCount; ++column)
        appendCell(out, column, table.cellView(row, column, scratch));
    out += QLatin1String("\r\n");
}

} // namespace

namespace ResultExport {

QString SetStringFixedLength(const QString& strIn, int lngFixStrLen)
{
    QString out;
    appendFixedLength(out, strIn, lngFixStrLen);
    return out;
}

QByteArray exportLine(const QStringList& cells)
{
    QString line;
    appendLine(line, cells);
    return Gbk::encode(line);
}

Outcome ExportListViewContent(const ResultTable& objListView, const QString& strFilePath)
{
    if (objListView.rowCount() == 0)
        return Written{};
    // Encoded a block of lines at a time: a million rows as one text would take twice the
    // memory of their bytes, besides the bytes.
    constexpr int BlockRows = 65536;
    QByteArray bytes;
    QString block;
    QString scratch;
    for (int row = 0; row < objListView.rowCount(); ++row) {
        appendLine(block, objListView, row, scratch);
        if ((row + 1) % BlockRows == 0 || row + 1 == objListView.rowCount()) {
            const QByteArray encoded = Gbk::encode(block);
            // Room for all, guessed from the first block, so the bytes are not copied as they grow.
            if (bytes.isEmpty())
                bytes.reserve(
                    qsizetype(double(encoded.size()) / (row + 1) * objListView.rowCount() * 1.05) +
                    1);
            bytes += encoded;
            block.clear();
        }
    }
    if (const Expected<void, QString> saved = TextFile::saveWhole(strFilePath, bytes); !saved)
        return Failure{saved.reason()};
    return Written{objListView.rowCount(), {}};
}

} // namespace ResultExport
