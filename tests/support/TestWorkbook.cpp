// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestWorkbook.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <zip.h>

namespace TestWorkbook {

QByteArray zip(const Entries& entries)
{
    // The archive is built on disk in a temporary folder, and that folder is removed on return,
    // after the bytes have been read back.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("workbook.zip"));
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    // Every zip failure in this function ends the test process through qFatal instead of returning
    // a partial archive.
    if (!archive)
        qFatal("cannot create a zip");
    for (const auto& [name, content] : entries) {
        // Each entry has no extra fields and no comment, is deflated at the default level, and has
        // its zip64 flag off.
        if (zipOpenNewFileInZip64(archive, name.toUtf8().constData(), nullptr, nullptr, 0, nullptr,
                                  0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
            qFatal("cannot add a zip entry");
        // In slices: the writer takes an unsigned length.
        for (qsizetype at = 0; at < content.size(); at += 1 << 24) {
            // 1 << 24 is 16 MiB, so a 40 MiB entry is written in slices of 16, 16 and 8 MiB; an
            // empty entry writes no slice and stays empty.
            const qsizetype slice = std::min<qsizetype>(content.size() - at, 1 << 24);
            if (zipWriteInFileInZip(archive, content.constData() + at, unsigned(slice)) != ZIP_OK)
                qFatal("cannot write a zip entry");
        }
        zipCloseFileInZip(archive);
    }
    // Closing writes the archive's central directory; the bytes are read back only after it is in
    // place.
    zipClose(archive, nullptr);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the zip back");
    return file.readAll();
}

Entries filesOf(const QByteArray& sheetData, const QStringList& shared)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relations =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Each text is HTML-escaped, so <, > or & stay well-formed XML; index 0 is the first entry of
    // `shared`, and an empty list gives an empty <sst> element.
    QByteArray strings = "<sst xmlns=\"" + main + "\">";
    for (const QString& text : shared)
        strings += "<si><t>" + text.toHtmlEscaped().toUtf8() + "</t></si>";
    strings += "</sst>";
    // The first listed sheet uses rId7, which points to numbers.xml, while rId8, listed first
    // among the relationships, points to sheet1.xml; a reader has to follow the ids, not the file
    // order or the names. The shared-strings target is an absolute package path with a leading
    // slash, unlike the relative worksheet targets.
    return {
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
             relations + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + relations +
                                "\"><sheets><sheet name=\"号码\" sheetId=\"1\" r:id=\"rId7\"/>"
                                "<sheet name=\"其他\" sheetId=\"2\" r:id=\"rId8\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId8\" Type=\"" +
             relations +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId7\" Type=\"" +
             relations +
             "/worksheet\" Target=\"worksheets/numbers.xml\"/>"
             "<Relationship Id=\"rId9\" Type=\"" +
             relations + "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/numbers.xml",
         "<worksheet xmlns=\"" + main + "\"><sheetData>" + sheetData + "</sheetData></worksheet>"},
        // The second sheet, at the name a reader that guesses would take for the first.
        {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main +
                                         "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>13700000000"
                                         "</v></c></row></sheetData></worksheet>"},
        {"xl/sharedStrings.xml", strings},
    };
}

QByteArray xlsx(const QByteArray& sheetData, const QStringList& shared)
{
    return zip(filesOf(sheetData, shared));
}

QByteArray number(const char* reference, const char* value)
{
    // Reference and value go in unescaped; for example, number("B2", "13800138000") gives <c
    // r="B2"><v>13800138000</v></c>.
    return QByteArray("<c r=\"") + reference + "\"><v>" + value + "</v></c>";
}

QByteArray shared(const char* reference, int index)
{
    // t="s" makes the value an index into sharedStrings.xml, so shared("A1", 0) names the first
    // text given to filesOf.
    return QByteArray("<c r=\"") + reference + "\" t=\"s\"><v>" + QByteArray::number(index) +
           "</v></c>";
}

QByteArray inlineText(const char* reference, const QString& text)
{
    // The text is escaped here, unlike the reference, so any string can be used.
    return QByteArray("<c r=\"") + reference + "\" t=\"inlineStr\"><is><t>" +
           text.toHtmlEscaped().toUtf8() + "</t></is></c>";
}

QByteArray row(int number, const QByteArray& cells)
{
    // `cells` is inserted as is, usually a concatenation of number, shared and inlineText results;
    // the row number is not checked against the cells' references.
    return "<row r=\"" + QByteArray::number(number) + "\">" + cells + "</row>";
}

} // namespace TestWorkbook
