// SPDX-License-Identifier: GPL-3.0-or-later
// The spreadsheet import. The first byte picks what the rest is: a whole workbook, or the first
// sheet or the shared strings of an otherwise sound one, so mutations reach the XML readers
// and not only the zip's checks.
#include "FuzzCheck.h"
#include "text/NumberColumn.h"
#include "text/XlsxFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <zip.h>

namespace {

QByteArray zipOf(const QList<std::pair<QString, QByteArray>>& entries)
{
    static const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("workbook.zip"));
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    FUZZ_CHECK(archive);
    for (const auto& [name, content] : entries) {
        FUZZ_CHECK(zipOpenNewFileInZip64(archive, name.toUtf8().constData(), nullptr, nullptr, 0,
                                         nullptr, 0, nullptr, Z_DEFLATED, 1, 0) == ZIP_OK);
        FUZZ_CHECK(zipWriteInFileInZip(archive, content.constData(), unsigned(content.size())) ==
                   ZIP_OK);
        zipCloseFileInZip(archive);
    }
    zipClose(archive, nullptr);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray workbookAround(const QByteArray& sheet, const QByteArray& shared)
{
    const QByteArray relations =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    return zipOf({
        {"_rels/.rels", "<Relationships><Relationship Id=\"a\" Type=\"" + relations +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"" + relations + "\"><sheets><sheet r:id=\"s\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"s\" Type=\"" + relations +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"t\" Type=\"" +
             relations + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/sharedStrings.xml", shared},
    });
}

// A refusal says why and gives nothing; a success gives entries packed one after another,
// trimmed, clean, none empty nor longer than any number needs, the first of them a number (what
// is above it is the header); and however many cells show one shared string, no more entries
// and text than the import's bounds.
void checkResult(const TextFile::ReadResult& read)
{
    if (!read) {
        FUZZ_CHECK(!read.reason().isEmpty());
        return;
    }
    const TextFile::TextLines& result = *read;
    FUZZ_CHECK(!result.lines.isEmpty());
    FUZZ_CHECK(result.lines.size() <= XlsxFile::entryCountLimit);
    FUZZ_CHECK(result.text.size() <= XlsxFile::entryTextLimit);
    qsizetype end = 0;
    for (const TextFile::LineSpan& line : result.lines) {
        FUZZ_CHECK(line.start == end && line.length > 0 &&
                   line.length <= TextFile::entryLengthLimit);
        const QStringView entry = QStringView(result.text).sliced(line.start, line.length);
        FUZZ_CHECK(entry == entry.trimmed());
        FUZZ_CHECK(!TextFile::needsCleaning(entry));
        end += line.length;
    }
    FUZZ_CHECK(end == result.text.size());
    const TextFile::LineSpan first = result.lines.constFirst();
    FUZZ_CHECK(NumberColumn::isNumber(QStringView(result.text).sliced(first.start, first.length)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QByteArray sheet = "<worksheet><sheetData><row><c><v>13800138000</v></c><c t=\"s\">"
                             "<v>0</v></c></row></sheetData></worksheet>";
    const QByteArray shared = "<sst><si><t>13912345678</t></si></sst>";
    switch (data[0] % 3) {
    case 0:
        checkResult(XlsxFile::numbersOf(rest));
        break;
    case 1:
        checkResult(XlsxFile::numbersOf(workbookAround(rest, shared)));
        break;
    default:
        checkResult(XlsxFile::numbersOf(workbookAround(sheet, rest)));
        break;
    }
    return 0;
}
