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

// How many blanks make `bytes` GBK bytes `width` wide: a cell already as wide, or empty, gets none.
qsizetype padding(qsizetype bytes, int width)
{
    return bytes >= 1 && width >= 1 && width - bytes >= 1 ? width - bytes : 0;
}

void appendCell(QByteArray& out, qsizetype column, QStringView text)
{
    if (column > 0)
        out += "   ";
    if (column != 0) {
        Gbk::appendEncoded(out, cappedCell(text));
        return;
    }
    // The ID: SetStringFixedLength in bytes.
    const qsizetype start = out.size();
    Gbk::appendEncoded(out, trimBlanks(cappedCell(text)));
    out.append(padding(out.size() - start, IdWidth), ' ');
}

void appendLine(QByteArray& out, const QStringList& cells)
{
    for (qsizetype column = 0; column < cells.size(); ++column)
        appendCell(out, column, cells[column]);
    out += "\r\n";
}

// The same line read straight from the table: its texts are a few thousand distinct ones, each
// encoded once into `texts`, so a million rows convert only their IDs and numbers.
void appendLine(QByteArray& out, const ResultTable& table, int row,
                const QVector<QByteArray>& texts, QString& scratch)
{
    for (int column = 0; column < ResultTable::ColumnCount; ++column) {
        if (column == 0 || ResultColumns::all[column].kept != Kept::Text) {
            appendCell(out, column, table.cellView(row, column, scratch));
            continue;
        }
        out += "   ";
        out += texts.at(table.textIndex(row, column));
    }
    out += "\r\n";
}

} // namespace

namespace ResultExport {

QString SetStringFixedLength(const QString& strIn, int lngFixStrLen)
{
    const QStringView text = trimBlanks(strIn);
    QString out = text.toString();
    out.resize(out.size() + padding(Gbk::byteWidth(text), lngFixStrLen), u' ');
    return out;
}

QByteArray exportLine(const QStringList& cells)
{
    QByteArray line;
    appendLine(line, cells);
    return line;
}

LineWriter::LineWriter(const ResultTable& table) : m_table(table) {}

void LineWriter::append(QByteArray& out, int first, int end)
{
    // Texts the table has taken in since the last run of rows.
    for (qsizetype index = m_texts.size(); index < m_table.textCount(); ++index)
        m_texts.append(Gbk::encode(cappedCell(m_table.textAt(index))));
    for (int row = first; row < end; ++row)
        appendLine(out, m_table, row, m_texts, m_scratch);
}

Outcome ExportListViewContent(const ResultTable& objListView, const QString& strFilePath)
{
    const int rows = objListView.rowCount();
    if (rows == 0)
        return Written{};
    LineWriter writer(objListView);
    QByteArray bytes;
    // Room for all, guessed from the first rows, so a million rows' bytes are not copied as
    // they grow.
    constexpr int SampleRows = 4096;
    writer.append(bytes, 0, std::min(rows, SampleRows));
    if (rows > SampleRows) {
        bytes.reserve(qsizetype(double(bytes.size()) / SampleRows * rows * 1.05) + 1);
        writer.append(bytes, SampleRows, rows);
    }
    if (const Expected<void, QString> saved = TextFile::saveWhole(strFilePath, bytes); !saved)
        return Failure{saved.reason()};
    return Written{rows, {}};
}

} // namespace ResultExport
