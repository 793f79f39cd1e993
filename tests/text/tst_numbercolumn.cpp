// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FailureText.h"
#include "support/TestWorkbook.h"
#include "text/CsvFile.h"
#include "text/Gbk.h"
#include "text/NumberColumn.h"
#include "text/XlsxFile.h"

#include <QTest>

using namespace TestWorkbook;

namespace {

// Cuts each line span out of the shared text. A failed result gives an empty list, so rows that
// expect a refusal also expect no entries.
QStringList entriesOf(const TextFile::ReadResult& result)
{
    QStringList entries;
    if (result)
        for (const TextFile::LineSpan& line : result->lines)
            entries.append(result->text.mid(line.start, line.length));
    return entries;
}

using Cells = QList<std::pair<int, QString>>;

// Collects every cell walkCells reports together with its column, and returns true so the walk
// goes on. A failed walk appends its reason under column -1, after the cells read before the
// failure, as the "quote left open" row expects.
Cells csvCells(const QString& text)
{
    Cells cells;
    const Expected<void, QString> walked =
        CsvFile::walkCells(text, [&](qsizetype, int column, QStringView cell) {
            cells.append({column, cell.toString()});
            return true;
        });
    if (!walked)
        cells.append({-1, walked.reason()});
    return cells;
}

// The reason both readers give when no column holds an 11-digit mobile number; shared by the xlsx
// and CSV tables.
const QString noColumn = QStringLiteral("表格中没有一列是 11 位的手机号码");

// A number in A1, then `cells` rows below it in column A, each showing shared string 0.
QByteArray manyShared(int cells)
{
    return row(1, number("A1", "13800138000")) +
           QByteArray("<row><c t=\"s\"><v>0</v></c></row>").repeated(cells);
}

// The workbook with every entry's compression method in its zip headers set to `method`, and
// `flags` set in their general purpose flags.
QByteArray withMethod(QByteArray zip, quint16 method, quint16 flags = 0)
{
    // Finds every copy of the signature, searching again from at + 4 so the one just patched is
    // skipped. For each copy it ORs the low byte of `flags` into the flags field and writes
    // `method` low byte first.
    const auto patch = [&zip](const char* signature, qsizetype flagsAt, qsizetype methodAt,
                              quint16 method, quint16 flags) {
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
            zip[at + flagsAt] = char(zip[at + flagsAt] | (flags & 0xFF));
            zip[at + methodAt] = char(method & 0xFF);
            zip[at + methodAt + 1] = char(method >> 8);
        }
    };
    // In a local header the flags start 6 bytes after the signature and the method 8; in a central
    // directory entry they start at 8 and 10.
    patch("PK\x03\x04", 6, 8, method, flags);  // local headers
    patch("PK\x01\x02", 8, 10, method, flags); // the central directory
    return zip;
}

// An OLE compound file (what Excel keeps .xls and password-protected workbooks in): its
// signature, then the directory's stream names as it writes them, in UTF-16.
QByteArray compoundFile(const QStringList& streams)
{
    // The eight-byte signature plus 504 zero bytes puts the first directory name at offset 512.
    QByteArray bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    bytes.append(QByteArray(504, '\0'));
    for (const QString& name : streams) {
        // Copies the name's UTF-16 code units in host byte order, two bytes each; "Root Entry"
        // takes 20 bytes.
        QByteArray entry(reinterpret_cast<const char*>(name.utf16()), name.size() * 2);
        // Zeros pad each name to a 128-byte entry, so a name may hold at most 64 code units.
        entry.append(QByteArray(128 - entry.size(), '\0'));
        bytes.append(entry);
    }
    return bytes;
}

} // namespace

// Covers exactDecimal's text for stored numbers, the xlsx and CSV readers' choice of number
// column, the reasons they give when they refuse, the unpacking limit, and how CSV quoting splits
// cells.
class TestNumberColumn : public QObject {
    Q_OBJECT
private slots:
    void exactDecimalKeepsEveryDigit_data();
    void exactDecimalKeepsEveryDigit();
    void xlsxGivesTheNumberColumn_data();
    void xlsxGivesTheNumberColumn();
    void xlsxRefusalsSayWhy_data();
    void xlsxRefusalsSayWhy();
    void xlsxEntryUnpackingBeyondTheLimitIsRefused();
    void csvCellsFollowQuoting_data();
    void csvCellsFollowQuoting();
    void csvGivesTheNumberColumn_data();
    void csvGivesTheNumberColumn();
};

void TestNumberColumn::exactDecimalKeepsEveryDigit_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "13800138000"
                           << "13800138000";
    // A double printed with Qt's default precision would give 1.38001e+10.
    QTest::newRow("E notation") << "1.38001380000E10"
                                << "13800138000";
    QTest::newRow("E notation, signed exponent") << "1.3800138E+10"
                                                 << "13800138000";
    QTest::newRow("last digit after the point") << "1.3800138001E10"
                                                << "13800138001";
    // A negative exponent still gives a whole number here: moving the point one place left in
    // 138001380000 leaves 13800138000.
    QTest::newRow("negative exponent") << "138001380000E-1"
                                       << "13800138000";
    // Moving the point would leave the 9 after it, so the text comes back as written, neither
    // rounded nor cut.
    QTest::newRow("negative exponent, not whole") << "138001380009E-1"
                                                  << "138001380009E-1";
    QTest::newRow("not whole stays as written") << "13800138000.5"
                                                << "13800138000.5";
    // Leading zeros and an all-zero fraction are dropped: 007 gives 7, and 0.000 gives 0.
    QTest::newRow("leading zeros") << "007"
                                   << "7";
    QTest::newRow("zero") << "0.000"
                          << "0";
    // The sign is kept while the exponent is applied: -1.5E1 gives -15.
    QTest::newRow("negative") << "-1.5E1"
                              << "-15";
    // An exponent too large to write out returns the stored text unchanged instead of a string of
    // that many digits.
    QTest::newRow("huge exponent stays as written") << "1E999999999"
                                                    << "1E999999999";
    // Text that is no number, and the empty string, pass through as they are.
    QTest::newRow("no number") << "abc"
                               << "abc";
    QTest::newRow("empty") << ""
                           << "";
}

void TestNumberColumn::exactDecimalKeepsEveryDigit()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(NumberColumn::exactDecimal(stored), shown);
}

void TestNumberColumn::xlsxGivesTheNumberColumn_data()
{
    QTest::addColumn<QByteArray>("sheetData");
    QTest::addColumn<QStringList>("shared");
    QTest::addColumn<QByteArray>("sharedEntry"); // written as is, when given
    QTest::addColumn<QStringList>("entries");

    // The shared-string header in row 1 comes before the first number, so it is no entry. Rows 2
    // and 4 are in E notation and come out with all eleven digits.
    QTest::newRow("numbers in E notation under a header")
        << row(1, shared("A1", 0)) + row(2, number("A2", "1.38001380000E10")) +
               row(3, number("A3", "13912345678")) + row(4, number("A4", "1.3800138001E+10"))
        << QStringList{"手机号码"} << QByteArray()
        << QStringList{"13800138000", "13912345678", "13800138001"};
    // Shared index 1 picks the second string. The inline string in A3 is split over two runs,
    // whose texts are joined into one entry.
    QTest::newRow("shared and inline strings")
        << row(1, inlineText("A1", "号码")) + row(2, shared("A2", 1)) +
               row(3, "<c r=\"A3\" t=\"inlineStr\"><is><r><t>139</t></r><r><t>12345678</t></r>"
                      "</is></c>")
        << QStringList{"无关", "13800138000"} << QByteArray()
        << QStringList{"13800138000", "13912345678"};
    // Column B holds two numbers, and A and C one each, so B is taken. Its header "手机" is not an
    // entry, and A2 and C2 are left out.
    QTest::newRow("the column with the most numbers")
        << row(1, inlineText("A1", "姓名") + inlineText("B1", "手机") + inlineText("C1", "备用")) +
               row(2, number("A2", "13000000000") + number("B2", "13800138000") +
                          number("C2", "15000000000")) +
               row(3, inlineText("A3", "李四") + number("B3", "13912345678"))
        << QStringList{} << QByteArray() << QStringList{"13800138000", "13912345678"};
    QTest::newRow("equally full columns: the leftmost")
        << row(1, number("B1", "13800138000") + number("C1", "13912345678")) << QStringList{}
        << QByteArray() << QStringList{"13800138000"};
    // Cells without an r attribute follow the cell before them, so both numbers fall in column B
    // and the text and the 1 in column A are ignored.
    QTest::newRow("cells placed without references")
        << row(1, "<c t=\"inlineStr\"><is><t>x</t></is></c><c><v>13800138000</v></c>") +
               row(2, "<c><v>1</v></c><c><v>13912345678</v></c>")
        << QStringList{} << QByteArray() << QStringList{"13800138000", "13912345678"};
    // Below the first number blanks go, anything else stays for the user to see.
    QTest::newRow("blank and note cells below the first number")
        << row(1, inlineText("A1", "号码")) + row(2, number("A2", "13800138000")) +
               row(3, number("B3", "1")) + row(4, inlineText("A4", " ")) +
               row(5, inlineText("A5", "备注")) + row(6, number("A6", "13800138000.5")) +
               row(7, number("A7", "13912345678"))
        << QStringList{} << QByteArray()
        << QStringList{"13800138000", "备注", "13800138000.5", "13912345678"};
    // The reading aid (phonetic run) does not belong to the text.
    QTest::newRow("rich shared string with a reading aid")
        << row(1, shared("A1", 0)) << QStringList{}
        << QByteArray("<sst><si><r><t>1380013</t></r><r><t>8000</t></r><rPh sb=\"0\" eb=\"1\">"
                      "<t>ハオ</t></rPh></si></sst>")
        << QStringList{"13800138000"};
    // Alt+Enter in Excel puts a line feed into the cell's text; the entry keeps a blank.
    QTest::newRow("line breaks, tabs and controls inside cells")
        << row(1, number("A1", "13800138000")) + row(2, shared("A2", 0)) +
               row(3, "<c r=\"A3\" t=\"inlineStr\"><is><t>139&#13;&#10;0013\t9000</t></is></c>") +
               row(4, inlineText("A4", QStringLiteral("13912345678\n"))) +
               row(5, inlineText("A5", QStringLiteral("张三\u0085\u009B备注")))
        << QStringList{"138 0013\n8000"} << QByteArray()
        << QStringList{"13800138000", "138 0013 8000", "139 0013 9000", "13912345678", "张三 备注"};
    // Only the number column's cells are entries: a long note beside them is no reason to refuse.
    QTest::newRow("a long note beside the numbers")
        << row(1, number("A1", "13800138000") + inlineText("B1", QString(20000, u'注')))
        << QStringList{} << QByteArray() << QStringList{"13800138000"};
}

// Builds the workbook from the row's sheet data and shared strings. When the row gives its own
// shared strings part, that part replaces the last entry.
void TestNumberColumn::xlsxGivesTheNumberColumn()
{
    QFETCH(QByteArray, sheetData);
    QFETCH(QStringList, shared);
    QFETCH(QByteArray, sharedEntry);
    QFETCH(QStringList, entries);

    Entries workbook = filesOf(sheetData, shared);
    if (!sharedEntry.isEmpty())
        workbook.last().second = sharedEntry;
    // numbersOf takes the zipped bytes as a file would give them.
    const TextFile::ReadResult result = XlsxFile::numbersOf(zip(workbook));
    // The reason is compared first, so a refusal fails with its own text; an empty reason stands
    // for a successful read.
    QCOMPARE(reasonOf(result), QString());
    QCOMPARE(entriesOf(result), entries);
}

void TestNumberColumn::xlsxRefusalsSayWhy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // One valid number row. The refusal rows add to it or change the workbook around it, so each
    // row fails only for its own reason.
    const QByteArray numbers = row(1, number("A1", "13800138000"));
    QTest::newRow("no number column")
        << xlsx(row(1, inlineText("A1", "姓名")) + row(2, number("A2", "138001380"))) << noColumn;
    QTest::newRow("no zip") << QByteArray("13800138000\r\n") << "文件不是 xlsx 格式的电子表格";
    QTest::newRow("zip without a workbook")
        << zip({{"numbers.txt", "13800138000"}})
        << "文件不是 xlsx 格式的电子表格（缺少工作簿 xl/workbook.xml）";

    Entries noSheet = filesOf(numbers);
    // Index 3 holds the sheet, as the reason this row expects shows.
    noSheet.removeAt(3);
    QTest::newRow("sheet missing") << zip(noSheet) << "表格文件中缺少 xl/worksheets/numbers.xml";

    Entries chart = filesOf(numbers);
    // The relationship at index 2 is rewritten to name a chartsheet, so the first sheet is no
    // longer a worksheet.
    chart[2].second.replace("/worksheet\" Target=\"worksheets/numbers", "/chartsheet\" Target=\"x");
    QTest::newRow("first sheet a chart") << zip(chart) << "第一个工作表不是数据表（可能是图表）";

    // A hundred elements nested inside one another are refused for their depth before any row is
    // read.
    QTest::newRow("nesting too deep")
        << xlsx(QByteArray("<x>").repeated(100) + QByteArray("</x>").repeated(100))
        << "表格文件中的 xl/worksheets/numbers.xml 嵌套层数过多";

    Entries laughs = filesOf(numbers);
    // Entity b would expand to five copies of a, 50 characters. The reason expected below shows
    // the reader refuses the DOCTYPE itself instead of expanding it.
    laughs[3].second = "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                       "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c>"
                       "</row></sheetData></worksheet>";
    QTest::newRow("document type")
        << zip(laughs) << "表格文件中的 xl/worksheets/numbers.xml 含有文档类型定义";

    // The only shared string, "a", has index 0, so index 5 points past the end.
    QTest::newRow("shared string out of range")
        << xlsx(numbers + row(2, shared("A2", 5)), {"a"})
        << "表格文件中的 xl/worksheets/numbers.xml 引用了不存在的共享字符串（5）";
    // XFE is column 24×676 + 6×26 + 5 = 16385, one past the 16384 columns the reason names.
    QTest::newRow("cell beyond the last column")
        << xlsx(numbers + row(2, number("XFE2", "13800138000"))) << "表格超过 16384 列";
    // AAAA has four letters, which no column reference within the limit needs, so the reader calls
    // the position invalid.
    QTest::newRow("no cell reference")
        << xlsx(numbers + row(2, number("AAAA2", "13800138000")))
        << "表格文件中的 xl/worksheets/numbers.xml 中有无效的单元格位置（AAAA2）";
    // 40000 characters pass the 32767 that the reason allows a cell.
    QTest::newRow("cell text too long")
        << xlsx(numbers + row(2, inlineText("A2", QString(40000, u'x'))))
        << "表格文件中的 xl/worksheets/numbers.xml 中有单元格超过 32767 个字符";
    // The sheet stops inside an open value, so it is no well-formed XML.
    QTest::newRow("truncated sheet") << xlsx(numbers + "<row r=\"2\"><c r=\"A2\"><v>1")
                                     << "表格文件中的 xl/worksheets/numbers.xml 不是有效的 XML";

    Entries manyStrings = filesOf(numbers);
    // One more empty si element than sharedStringCountLimit allows; the reason gives that limit as
    // 4194304.
    manyStrings.last().second =
        "<sst>" + QByteArray("<si/>").repeated(XlsxFile::sharedStringCountLimit + 1) + "</sst>";
    QTest::newRow("too many shared strings")
        << zip(manyStrings) << "表格文件中的 xl/sharedStrings.xml 共享字符串超过 4194304 个";

    // Many cells showing one long shared string: 2,000 of 100,000 characters would be 400 MB.
    QTest::newRow("cells showing a shared string no number is as long as")
        << xlsx(manyShared(2000), {QString(100000, u'9')})
        << "第 2 行的单元格超过 256 个字符，不像是号码";
    // 250 characters each, so the text in all, 11 + 250 per row from row 2 on, passes 64 Mi
    // characters at row 268,437.
    QTest::newRow("cells adding up past the text an import may hold")
        << xlsx(manyShared(270000), {QString(250, u'9')})
        << "号码列到第 268437 行已超过 67108864 个字符，超出导入的上限";
    // manyShared puts A1 above `entryCountLimit` rows, so the column holds one cell more than the
    // limit.
    QTest::newRow("a column longer than a sheet")
        << xlsx(manyShared(int(XlsxFile::entryCountLimit)), {"1"})
        << "号码列超过 1048576 行，超出导入的上限";

    // Files that are no zip, or whose parts cannot be unpacked, are told by what they are.
    QTest::newRow("bzip2 file")
        << QByteArray::fromHex("425a6839314159265359b6169edf000005c80000127fe02000219aa3430840d034"
                               "057b623085ce8fd35790fe2ee48a70a1216c2d3dbe")
        << "文件是 bzip2 压缩文件，不是 Excel 工作簿";
    QTest::newRow("gzip file") << QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10)
                               << "文件是 gzip 压缩文件，不是 Excel 工作簿";
    // The three compound-file rows differ only in their stream names, which is what tells an
    // encrypted workbook, an old workbook and any other old document apart.
    QTest::newRow("workbook with a password to open")
        << compoundFile({"Root Entry", "EncryptionInfo", "EncryptedPackage"})
        << "工作簿设有密码（已加密），请在 Excel 中取消密码后另存再导入";
    QTest::newRow("Excel 97-2003 workbook")
        << compoundFile({"Root Entry", "Workbook", "\x05SummaryInformation"})
        << "文件是旧版 Excel 工作簿（.xls），请在 Excel 中另存为 xlsx 再导入";
    QTest::newRow("other compound file") << compoundFile({"Root Entry", "WordDocument"})
                                         << "文件是旧版 Office 文档，不是 xlsx 格式的电子表格";
    // Compression method 12 in every header, which the reason names as bzip2; the part it names is
    // the one refused first.
    QTest::newRow("parts compressed with bzip2")
        << withMethod(xlsx(numbers), 12)
        << "表格文件中的 _rels/.rels 采用了不支持的压缩方式（bzip2），请在 Excel 中打开后另存为 "
           "xlsx 再导入";
    // Method 8 with bit 0 of the flags set; the reason reports the part as encrypted, not as badly
    // compressed.
    QTest::newRow("parts encrypted by the zip")
        << withMethod(xlsx(numbers), 8, 1) << "表格文件中的 _rels/.rels 已加密，无法读取";
}

void TestNumberColumn::xlsxRefusalsSayWhy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    const TextFile::ReadResult result = XlsxFile::numbersOf(bytes);
    QCOMPARE(reasonOf(result), reason);
}

void TestNumberColumn::xlsxEntryUnpackingBeyondTheLimitIsRefused()
{
    // A sheet that deflates to little and unpacks past the limit, elements all the way, so the
    // reader cannot stop at one overlong text.
    Entries bomb = filesOf(row(1, number("A1", "13800138000")));
    QByteArray& sheet = bomb[3].second;
    // Each <row/> is six bytes, so entrySizeLimit / 6 + 1 copies unpack to more than the limit
    // even before the tags around them are added.
    sheet = "<worksheet><sheetData>" +
            QByteArray("<row/>").repeated(XlsxFile::entrySizeLimit / 6 + 1) +
            "</sheetData></worksheet>";
    const QByteArray bytes = zip(bomb);
    // Drops the unpacked sheet once it is zipped, so only the compressed copy is held while the
    // reader runs.
    sheet.clear();
    // The zip must stay under 4 MiB, so only the unpacked size can be what makes the reader
    // refuse.
    QVERIFY(bytes.size() < 4 * 1024 * 1024);
    const TextFile::ReadResult result = XlsxFile::numbersOf(bytes);
    QCOMPARE(reasonOf(result),
             QStringLiteral("表格文件中的 xl/worksheets/numbers.xml 解压后大于 256 MB"));
}

void TestNumberColumn::csvCellsFollowQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Cells>("cells");

    QTest::newRow("plain, CR LF") << "a,b\r\nc,d\r\n"
                                  << Cells{{0, "a"}, {1, "b"}, {0, "c"}, {1, "d"}};
    QTest::newRow("LF and a last line without end")
        << "a,b\nc" << Cells{{0, "a"}, {1, "b"}, {0, "c"}};
    // Inside quotes a comma is text and a doubled quote stands for one quote.
    QTest::newRow("quoted comma and doubled quotes")
        << "\"张三, \"\"老张\"\"\",13800138000\r\n"
        << Cells{{0, "张三, \"老张\""}, {1, "13800138000"}};
    // A CR LF or an LF inside quotes stays in the cell; the record ends only at a line end outside
    // them.
    QTest::newRow("line ends inside quotes")
        << "\"备注\r\n第二行\",1\n\"x\ny\",2"
        << Cells{{0, "备注\r\n第二行"}, {1, "1"}, {0, "x\ny"}, {1, "2"}};
    // Two records of two empty cells each: ",", then an empty quoted field and the empty field
    // after the comma at the end of the text.
    QTest::newRow("empty fields") << ",\r\n\"\"," << Cells{{0, ""}, {1, ""}, {0, ""}, {1, ""}};
    // A CR with no LF after it ends a record, so b starts again at column 0.
    QTest::newRow("lone CR ends a record") << "a\rb" << Cells{{0, "a"}, {0, "b"}};
    QTest::newRow("quote left open")
        << "a\r\n\"b,c\r\nd" << Cells{{0, "a"}, {-1, "CSV 文件第 2 行的引号没有配对"}};
}

void TestNumberColumn::csvCellsFollowQuoting()
{
    QFETCH(QString, text);
    QFETCH(Cells, cells);
    QCOMPARE(csvCells(text), cells);
}

void TestNumberColumn::csvGivesTheNumberColumn_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("error");

    // The UTF-8 mark belongs to no cell, and the header comes before the first number, so it is
    // skipped.
    QTest::newRow("UTF-8 with its mark, header skipped")
        << QByteArray("\xEF\xBB\xBF") +
               QStringLiteral("手机号码\r\n13800138000\r\n13912345678\r\n").toUtf8()
        << QStringList{"13800138000", "13912345678"} << QString();
    // Without a mark the bytes are still read as UTF-8. The number column is A, and the name in B
    // is no entry.
    QTest::newRow("UTF-8 without a mark")
        << QStringLiteral("号码,姓名\n13800138000,张三\n").toUtf8() << QStringList{"13800138000"}
        << QString();
    // The same kind of file written in GBK gives the same entries; its number column is B.
    QTest::newRow("GBK") << Gbk::encode(QStringLiteral(
                                "姓名,手机\r\n王五,13800138000\r\n赵六,13912345678\r\n"))
                         << QStringList{"13800138000", "13912345678"} << QString();
    QTest::newRow("quoted numbers and a line end inside quotes")
        << QStringLiteral(
               "备注,号码\r\n\"第一行\r\n第二行\",\"13800138000\"\r\n\"a,b\",13912345678")
               .toUtf8()
        << QStringList{"13800138000", "13912345678"} << QString();
    // Below the first number, empty and blank-only lines are dropped, while "note" stays.
    QTest::newRow("notes below the first number stay, blanks go")
        << QByteArray("13800138000\r\n\r\n  \r\nnote\r\n13912345678\r\n")
        << QStringList{"13800138000", "note", "13912345678"} << QString();
    // 010-12345678 is a landline, so no column counts as a number column.
    QTest::newRow("no number column")
        << QStringLiteral("姓名,电话\r\n张三,010-12345678\r\n").toUtf8() << QStringList{}
        << noColumn;
    // A CRM's export: the first row under the header is already a number, written its way.
    QTest::newRow("numbers as people write them, from the first row")
        << QStringLiteral("姓名,手机号码\r\n张三,\"+86 159 4063 8368\"\r\n李四,150-3404-6615\r\n"
                          "王五,13800138000\r\n")
               .toUtf8()
        << QStringList{"+86 159 4063 8368", "150-3404-6615", "13800138000"} << QString();
    // Entries keep the full-width digits as written instead of turning them into ASCII.
    QTest::newRow("full-width digits")
        << QStringLiteral("姓名,电话\r\n张三,１３８００１３８０００\r\n王五,13700137000\r\n")
               .toUtf8()
        << QStringList{"１３８００１３８０００", "13700137000"} << QString();
    // Column B holds three numbers, each written with signs, against one plain number in A, so B
    // is taken and A's number is no entry.
    QTest::newRow("a column of written numbers beats one of plain ones")
        << QStringLiteral("13800138000,(176)1604-3932\r\n姓名,176 1604 3932\r\n"
                          "备注,0086 13912345678\r\n")
               .toUtf8()
        << QStringList{"(176)1604-3932", "176 1604 3932", "0086 13912345678"} << QString();
    QTest::newRow("quote left open") << QByteArray("13800138000\r\n\"13912345678\r\n")
                                     << QStringList{} << "CSV 文件第 2 行的引号没有配对";
    // The explicit length of 14 keeps the NUL byte, which marks the file as not text.
    QTest::newRow("not text") << QByteArray("13800138000\0\r\n", 14) << QStringList{}
                              << "文件不是文本文件";
    // A quoted line end would split the entry's row in an export.
    QTest::newRow("line end, tab and control inside quotes")
        << QByteArray("13800138000\r\n\"139 0013\r\n9000\"\r\n\"a\tb\x7F\"\r\n")
        << QStringList{"13800138000", "139 0013 9000", "a b"} << QString();
    // A quoted 300-character cell in row 3 passes the 256 characters any number could need, so the
    // whole read is refused instead of the cell being kept as a note.
    QTest::newRow("cell no number is as long as")
        << QByteArray("号码\r\n13800138000\r\n\"" + QByteArray(300, 'x') + "\"\r\n")
        << QStringList{} << "第 3 行的单元格超过 256 个字符，不像是号码";
}

void TestNumberColumn::csvGivesTheNumberColumn()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QFETCH(QString, error);

    // numbersOf takes the raw bytes and works out their encoding itself.
    const TextFile::ReadResult result = CsvFile::numbersOf(bytes);
    QCOMPARE(reasonOf(result), error);
    QCOMPARE(entriesOf(result), entries);
}

QTEST_GUILESS_MAIN(TestNumberColumn)
#include "tst_numbercolumn.moc"
