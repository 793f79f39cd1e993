// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultSpreadsheet.h"

#include "ResultColumns.h"
#include "ResultTable.h"
#include "text/TextFile.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <xlsxwriter.h>

namespace {

using ResultExport::Outcome;
using ResultExport::Written;

const QString sheetName = QStringLiteral("查询结果");
// Every column, those the table does not show included.
constexpr int SheetColumnCount = ResultColumns::count;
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

// The library's error in the user's words; its own text stays in brackets for a report.
QString xlsxError(lxw_error error)
{
    QString what;
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        what = QStringLiteral("内存不足");
        break;
    case LXW_ERROR_CREATING_XLSX_FILE:
        what = QStringLiteral("无法创建 Excel 文件");
        break;
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        what = QStringLiteral("无法使用临时文件");
        break;
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        what = QStringLiteral("Excel 文件打包出错，可能是磁盘已满或文件过大");
        break;
    default:
        what = QStringLiteral("Excel 文件生成出错");
        break;
    }
    return QStringLiteral("%1（%2）").arg(what, QString::fromUtf8(lxw_strerror(error)));
}

// At most Excel's limit of characters, cut between characters: a surrogate pair stays whole.
QStringView cappedCell(QStringView cell)
{
    if (cell.size() <= MaxCellChars)
        return cell;
    qsizetype end = MaxCellChars;
    if (cell[end - 1].isHighSurrogate() && cell[end].isLowSurrogate())
        --end;
    return cell.first(end);
}

// XML 1.0 forbids these in a document, so Excel would call the whole workbook broken.
bool forbiddenInXml(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c < 0x20)
        return c != u'\t' && c != u'\n' && c != u'\r';
    if (c == 0xFFFE || c == 0xFFFF)
        return true;
    if (QChar::isHighSurrogate(c))
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return i == 0 || !text[i - 1].isHighSurrogate();
    return false;
}

// Replaces what XML cannot hold with U+FFFD into `out`; false when `cell` needs no change.
// Replacing rather than refusing: one stray character should not cost the user the whole
// workbook, and the notice after the export names the row to look at.
bool replaceForbidden(QStringView cell, QString& out)
{
    qsizetype i = 0;
    while (i < cell.size() && !forbiddenInXml(cell, i))
        ++i;
    if (i == cell.size())
        return false;
    out = cell.toString();
    for (; i < out.size(); ++i) {
        if (forbiddenInXml(out, i))
            out[i] = QChar::ReplacementCharacter;
    }
    return true;
}

// Cells the workbook could not take as they were: how many, and the first row among them.
struct Changed {
    int cells = 0;
    int firstRow = 0; // 1 for the table's first row

    void add(int row)
    {
        if (cells++ == 0)
            firstRow = row + 1;
    }
};

QString noticeOf(const Changed& cut, const Changed& replaced)
{
    QStringList notes;
    if (cut.cells > 0)
        notes.append(QStringLiteral("表中第 %1 行起有 %2 个单元格超过 Excel 单元格 %3 "
                                    "个字符的上限，超出部分未保存")
                         .arg(cut.firstRow)
                         .arg(cut.cells)
                         .arg(MaxCellChars));
    if (replaced.cells > 0)
        notes.append(QStringLiteral("表中第 %1 行起有 %2 个单元格含有 Excel 不能保存的字符，"
                                    "已替换为 \uFFFD")
                         .arg(replaced.firstRow)
                         .arg(replaced.cells));
    return notes.join(QStringLiteral("；"));
}

// Writes the workbook at `file`; says what it could not keep as it was, or why it failed.
Expected<QString, QString> writeWorkbook(const ResultTable& table, const QString& file)
{
    // Rows go to disk as they are written, so a million rows need no million cells in memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray fileName = QFile::encodeName(file);
    lxw_workbook* workbook = workbook_new_opt(fileName.constData(), &options);
    if (!workbook)
        return Failure{QStringLiteral("无法创建工作簿")};
    const QByteArray name = sheetName.toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.constData());
    lxw_format* header = workbook_add_format(workbook);
    // "@": the cell stays text when edited, so a number keeps its digits.
    lxw_format* text = workbook_add_format(workbook);
    if (!sheet || !header || !text) {
        workbook_close(workbook);
        return Failure{QStringLiteral("无法创建工作表")};
    }
    format_set_bold(header);
    format_set_num_format(text, "@");
    for (lxw_col_t column = 0; column < SheetColumnCount; ++column)
        worksheet_set_column(sheet, column, column, ResultColumns::all[column].sheetWidth,
                             column == 0 ? nullptr : text);
    worksheet_freeze_panes(sheet, 1, 0);

    lxw_error error = LXW_NO_ERROR;
    const QStringList& headers = ResultSpreadsheet::columnHeaders();
    for (lxw_col_t column = 0; column < SheetColumnCount && !error; ++column)
        error =
            worksheet_write_string(sheet, 0, column, headers[column].toUtf8().constData(), header);
    QString scratch;
    QString cleaned;
    QByteArray utf8;
    Changed cut;
    Changed replaced;
    for (int row = 0; row < table.rowCount() && !error; ++row) {
        for (int column = 0; column < SheetColumnCount && !error; ++column) {
            QStringView cell = table.cellView(row, column, scratch);
            if (cell.isEmpty())
                continue;
            if (const QStringView capped = cappedCell(cell); capped.size() != cell.size()) {
                cut.add(row);
                cell = capped;
            }
            if (replaceForbidden(cell, cleaned)) {
                replaced.add(row);
                cell = cleaned;
            }
            if (column == ResultTable::Id && isPlainNumber(cell)) {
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
        return Failure{xlsxError(error)};
    if (closed)
        return Failure{xlsxError(closed)};
    return noticeOf(cut, replaced);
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
        TextFile::saveThrough(path, [&](const QString& file) -> Expected<void, QString> {
            Expected<QString, QString> written = writeWorkbook(table, file);
            if (!written)
                return Failure{written.reason()};
            notice = std::move(*written);
            return {};
        });
    if (!saved)
        return Failure{saved.reason()};
    return Written{table.rowCount(), notice};
}

Expected<QByteArray, QString> xlsxBytes(const ResultTable& table)
{
    // The writer takes only a file name: a private folder, gone when this returns.
    const QTemporaryDir folder;
    if (!folder.isValid())
        return Failure{QStringLiteral("无法创建临时文件夹：%1").arg(folder.errorString())};
    if (table.rowCount() > MaxSheetRows)
        return Failure{tooManyRows(table.rowCount())};
    // Written even without rows: a list of no numbers still gets its header.
    const QString path = folder.filePath(QStringLiteral("result.xlsx"));
    if (const Expected<QString, QString> written = writeWorkbook(table, path); !written)
        return Failure{written.reason()};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("无法读回临时文件：%1").arg(file.errorString())};
    return file.readAll();
}

} // namespace ResultSpreadsheet
