// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchInput.h"

#include "text/CsvFile.h"
#include "text/XlsxFile.h"

#include <QByteArrayView>
#include <algorithm>
#include <cctype>
#include <string>

namespace BatchInput {

namespace {

// The media type alone, lower case: "Text/CSV; charset=gbk" is text/csv.
std::string mediaType(std::string_view contentType)
{
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t'))
        contentType.remove_suffix(1);
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t'))
        contentType.remove_prefix(1);
    std::string type(contentType);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return type;
}

bool looksLikeWorkbook(QByteArrayView body)
{
    // A zip's local file header, or the compound file an .xls is.
    return body.startsWith("PK\x03\x04") || body.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

} // namespace

Form formOf(std::string_view contentType, QByteArrayView body)
{
    const std::string type = mediaType(contentType);
    if (type == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
        return Form::Workbook;
    if (type == "text/csv" || type == "application/csv" || type == "text/comma-separated-values")
        return Form::Csv;
    if (type == "application/vnd.ms-excel")
        return looksLikeWorkbook(body) ? Form::Workbook : Form::Csv;
    // curl --data-binary says form-urlencoded unless told otherwise: a file all the same.
    if (type.empty() || type == "application/octet-stream" || type == "application/zip" ||
        type == "application/x-www-form-urlencoded")
        return looksLikeWorkbook(body) ? Form::Workbook : Form::Text;
    return Form::Text;
}

Expected<TextFile::TextLines, Unread> entriesOf(std::string_view contentType,
                                                const QByteArray& body, qsizetype maxEntries)
{
    bool tooMany = false;
    TextFile::ReadResult read = [&] {
        switch (formOf(contentType, body)) {
        case Form::Workbook:
            break;
        case Form::Csv:
            return CsvFile::numbersOf(body, maxEntries, &tooMany);
        case Form::Text:
            return TextFile::linesOf(body, maxEntries, &tooMany);
        }
        return XlsxFile::numbersOf(body);
    }();
    if (!read)
        return Failure{Unread{tooMany, read.reason()}};
    // As the program's import: an empty line is no entry.
    read->lines.removeIf([](const TextFile::LineSpan& line) { return line.length == 0; });
    // A sheet holds fewer rows than any limit asked of a batch, but the count is the rule.
    if (read->lines.size() > maxEntries)
        return Failure{Unread{true, QStringLiteral("号码超过 %1 个").arg(maxEntries)}};
    return std::move(*read);
}

} // namespace BatchInput
