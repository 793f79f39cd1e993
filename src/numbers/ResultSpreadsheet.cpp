// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultSpreadsheet.h"

#include "ResultTableModel.h"
#include "text/TextFile.h"

#include <QFile>
#include <algorithm>
#include <xlsxwriter.h>

namespace {

using ResultExport::Outcome;

const QString sheetName = QStringLiteral("查询结果");
// The table's columns, then its area and zip codes.
constexpr int SheetColumnCount = ResultTableModel::StoredColumnCount;
// Excel keeps at most this many characters in a cell.
constexpr qsizetype MaxCellChars = 32767;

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

// The ID as the table numbers rows: digits without a leading zero, small enough for a double.
bool isPlainNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 10 || text.front() == u'0')
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString xlsxError(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

// Writes the workbook at `file`; returns why it failed, or an empty text.
QString writeWorkbook(const ResultTableModel& table, const QString& file)
{
    // Rows go to disk as they are written, so a million rows need no million cells in memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray fileName = QFile::encodeName(file);
    lxw_workbook* workbook = workbook_new_opt(fileName.constData(), &options);
    if (!workbook)
        return QStringLiteral("无法创建工作簿");
    const QByteArray name = sheetName.toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.constData());
    lxw_format* header = workbook_add_format(workbook);
    format_set_bold(header);
    // "@": the cell stays text when edited, so a number keeps its digits.
    lxw_format* text = workbook_add_format(workbook);
    format_set_num_format(text, "@");
    constexpr double widths[SheetColumnCount] = {9, 14, 10, 16, 18, 20, 8, 9};
    for (lxw_col_t column = 0; column < SheetColumnCount; ++column)
        worksheet_set_column(sheet, column, column, widths[column], column == 0 ? nullptr : text);
    worksheet_freeze_panes(sheet, 1, 0);

    lxw_error error = LXW_NO_ERROR;
    const QStringList& headers = ResultSpreadsheet::columnHeaders();
    for (lxw_col_t column = 0; column < SheetColumnCount && !error; ++column)
        error =
            worksheet_write_string(sheet, 0, column, headers[column].toUtf8().constData(), header);
    QString scratch;
    QByteArray utf8;
    for (int row = 0; row < table.rowCount() && !error; ++row) {
        for (int column = 0; column < SheetColumnCount && !error; ++column) {
            QStringView cell = table.cellView(row, column, scratch);
            cell = cell.first(std::min(cell.size(), MaxCellChars));
            if (cell.isEmpty())
                continue;
            if (column == ResultTableModel::Id && isPlainNumber(cell)) {
                error = worksheet_write_number(sheet, lxw_row_t(row + 1), lxw_col_t(column),
                                               cell.toString().toDouble(), nullptr);
                continue;
            }
            utf8 = cell.toUtf8();
            error = worksheet_write_string(sheet, lxw_row_t(row + 1), lxw_col_t(column),
                                           utf8.constData(), column == 0 ? nullptr : text);
        }
    }
    const lxw_error closed = workbook_close(workbook);
    if (error)
        return xlsxError(error);
    if (closed)
        return xlsxError(closed);
    return {};
}

Outcome outcomeOf(const QString& failure)
{
    if (!failure.isEmpty())
        return {Outcome::Failed, failure};
    return {Outcome::Written, {}};
}

} // namespace

namespace ResultSpreadsheet {

const QStringList& columnHeaders()
{
    static const QStringList headers = ResultTableModel::columnHeaders() +
                                       QStringList{QStringLiteral("区号"), QStringLiteral("邮编")};
    return headers;
}

QString csvField(QStringView text)
{
    QString out;
    appendCsvField(out, text);
    return out;
}

QByteArray csvBytes(const ResultTableModel& table)
{
    QString content;
    content.reserve(qsizetype(table.rowCount() + 1) * 64);
    const auto appendLine = [&content](auto cellOf) {
        for (int column = 0; column < SheetColumnCount; ++column) {
            if (column > 0)
                content += u',';
            appendCsvField(content, cellOf(column));
        }
        content += QLatin1String("\r\n");
    };
    appendLine([](int column) { return QStringView(columnHeaders()[column]); });
    QString scratch;
    for (int row = 0; row < table.rowCount(); ++row)
        appendLine([&](int column) { return table.cellView(row, column, scratch); });
    return QByteArray("\xEF\xBB\xBF") + content.toUtf8();
}

Outcome exportCsv(const ResultTableModel& table, const QString& path)
{
    if (table.rowCount() == 0)
        return {Outcome::NoRows, {}};
    return outcomeOf(TextFile::saveWhole(path, csvBytes(table)));
}

Outcome exportXlsx(const ResultTableModel& table, const QString& path)
{
    if (table.rowCount() == 0)
        return {Outcome::NoRows, {}};
    if (table.rowCount() > MaxSheetRows)
        return {Outcome::Failed, QStringLiteral("Excel 工作表最多容纳 %1 行，表中有 %2 行")
                                     .arg(MaxSheetRows)
                                     .arg(table.rowCount())};
    return outcomeOf(TextFile::saveThrough(
        path, [&table](const QString& file) { return writeWorkbook(table, file); }));
}

} // namespace ResultSpreadsheet
