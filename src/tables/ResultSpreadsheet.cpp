// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultSpreadsheet.h"

#include "ResultColumns.h"
#include "ResultTable.h"
#include "ResultWorkbook.h"
#include "text/TextFile.h"

#include <QFile>
#include <QStringList>
#include <algorithm>

namespace {

using ResultExport::Outcome;
using ResultExport::Written;

// Every column, those the table does not show included.
constexpr int SheetColumnCount = ResultColumns::count;

// A spreadsheet program reads a cell starting with one of these as a formula; the apostrophe
// keeps it text, so a row from an answer cannot run a formula when the file is opened.
bool startsLikeFormula(QStringView text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r';
}

void appendCsvField(QString& out, QStringView text)
{
    QString guarded;
    if (startsLikeFormula(text)) {
        guarded = u'\'' + text.toString();
        text = guarded;
    }
    const bool quoted =
        text.contains(u',') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n');
    if (!quoted) {
        out += text;
        return;
    }
    out += u'"';
    for (const QChar ch : text) {
        if (ch == u'"')
            out += u'"';
        out += ch;
    }
    out += u'"';
}

} // namespace

namespace ResultSpreadsheet {

const QStringList& columnHeaders()
{
    static const QStringList headers = [] {
        QStringList all;
        for (const ResultColumn& column : ResultColumns::all)
            all.append(column.header.toString());
        return all;
    }();
    return headers;
}

QString csvField(QStringView text)
{
    QString out;
    appendCsvField(out, text);
    return out;
}

namespace {

void appendCsvLine(QString& content, auto cellOf)
{
    for (int column = 0; column < SheetColumnCount; ++column) {
        if (column > 0)
            content += u',';
        appendCsvField(content, cellOf(column));
    }
    content += QLatin1String("\r\n");
}

} // namespace

QString tooManyRows(int rows)
{
    return QStringLiteral("Excel 工作表最多容纳 %1 行，表中有 %2 行").arg(MaxSheetRows).arg(rows);
}

QByteArray csvHead()
{
    QString content;
    appendCsvLine(content, [](int column) { return QStringView(columnHeaders()[column]); });
    return QByteArray("\xEF\xBB\xBF") + content.toUtf8();
}

namespace {

// A field as the file holds it, UTF-8: plain ASCII that needs neither a guard nor quotes, as IDs,
// numbers and codes are, goes straight in.
void appendCsvBytes(QByteArray& out, QStringView text)
{
    const bool plain =
        !startsLikeFormula(text) && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u',' && c != u'"';
        });
    if (!plain) {
        out += csvField(text).toUtf8();
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char* bytes = out.data() + at;
    for (const QChar c : text)
        *bytes++ = char(c.unicode());
}

} // namespace

CsvWriter::CsvWriter(const ResultTable& table) : m_table(table) {}

void CsvWriter::append(QByteArray& out, int first, int end)
{
    // Texts the table has taken in since the last run of rows, as fields.
    for (qsizetype index = m_texts.size(); index < m_table.textCount(); ++index)
        m_texts.append(csvField(m_table.textAt(index)).toUtf8());
    for (int row = first; row < end; ++row) {
        for (int column = 0; column < SheetColumnCount; ++column) {
            if (column > 0)
                out += ',';
            if (ResultColumns::all[std::size_t(column)].kept == Kept::Text)
                out += m_texts.at(m_table.textIndex(row, column));
            else
                appendCsvBytes(out, m_table.cellView(row, column, m_scratch));
        }
        out += "\r\n";
    }
}

QByteArray csvBytes(const ResultTable& table)
{
    QByteArray bytes = csvHead();
    CsvWriter writer(table);
    // Room for all, guessed from the first rows, so a million rows' bytes are not copied as
    // they grow.
    constexpr int SampleRows = 4096;
    const int rows = table.rowCount();
    writer.append(bytes, 0, std::min(rows, SampleRows));
    if (rows > SampleRows) {
        bytes.reserve(qsizetype(double(bytes.size()) / SampleRows * rows * 1.05) + 1);
        writer.append(bytes, SampleRows, rows);
    }
    return bytes;
}

Outcome exportCsv(const ResultTable& table, const QString& path)
{
    if (table.rowCount() == 0)
        return Written{};
    if (const Expected<void, QString> saved = TextFile::saveWhole(path, csvBytes(table)); !saved)
        return Failure{saved.reason()};
    return Written{table.rowCount(), {}};
}

Outcome exportXlsx(const ResultTable& table, const QString& path)
{
    if (table.rowCount() == 0)
        return Written{};
    if (table.rowCount() > MaxSheetRows)
        return Failure{tooManyRows(table.rowCount())};
    QString notice;
    const Expected<void, QString> saved =
        TextFile::saveThrough(path, [&](const QString& temporary) -> Expected<void, QString> {
            QFile file(temporary);
            // Unbuffered: the zip hands over large pieces, and a short write shows at once.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return Failure{file.errorString()};
            bool cutShort = false;
            Expected<QString, QString> written =
                ResultWorkbook::write(table, [&](QByteArrayView piece) {
                    cutShort = file.write(piece.data(), piece.size()) != piece.size();
                    return !cutShort;
                });
            // A short write without an error is a full disk or a size limit, as saveWhole says.
            if (!written)
                return Failure{!cutShort ? written.reason()
                               : file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("磁盘已满或文件过大")};
            notice = std::move(*written);
            return {};
        });
    if (!saved)
        return Failure{saved.reason()};
    return Written{table.rowCount(), notice};
}

Expected<QByteArray, QString> xlsxBytes(const ResultTable& table)
{
    if (table.rowCount() > MaxSheetRows)
        return Failure{tooManyRows(table.rowCount())};
    // Written even without rows: a list of no numbers still gets its header.
    QByteArray bytes;
    const Expected<QString, QString> written =
        ResultWorkbook::write(table, [&bytes](QByteArrayView piece) {
            bytes += piece;
            return true;
        });
    if (!written)
        return Failure{written.reason()};
    return bytes;
}

} // namespace ResultSpreadsheet
