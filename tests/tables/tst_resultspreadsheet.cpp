// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ExportOutcome.h"
#include "support/TestFiles.h"
#include "tables/ResultSpreadsheet.h"
#include "tables/ResultTableModel.h"
#include "text/XlsxFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Rows = QList<QStringList>;

// The column titles, in the order each export writes them on its first line. Two more than
// ResultRow holds, because the ID comes from the table and the codes are added.
const QStringList headers = {"ID",       "手机号码", "所属省份", "所属城市",
                             "号码类型", "更新时间", "区号",     "邮编"};

// Rows the way a spreadsheet must give them back: numbers and codes with a leading zero, a failed
// row without codes, cells with commas, quotes and line breaks, and empty cells between full ones.
const Rows awkwardRows = {
    {"1", "13800138000", "北京", "北京", "中国移动", "2025/4/12 11:21:24", "010", "100000"},
    {"2", "01012345678", "广东", "深圳", "中国联通", "2026/3/26 18:23:18", "0755", "518000"},
    {"3", "19212345678", "查询失败", "查询失败", "查询失败", "查询失败", "", ""},
    {"4", "13912345678", "a,b", "say \"hi\"", "line\nbreak", "cr\r\nlf", "0311", "050000"},
    {"5", "17012345678", "广东", "", "", "t", "", "518000"},
};

// The rows as a lookup adds them, with their codes; the table numbers them 1, 2, 3…, so the IDs
// in `rows` count up from 1 to be what comes back.
ResultTableModel* tableOf(const Rows& rows, QObject* parent)
{
    // Each model is owned by `parent`, so callers pass a local QObject that frees it. cells[0],
    // the ID, is dropped because the table numbers rows itself. value(6) and value(7) give empty
    // codes when a row has only six cells.
    auto* table = new ResultTableModel(parent);
    for (const QStringList& cells : rows)
        table->appendRows(
            {{cells[1], cells[2], cells[3], cells[4], cells[5], cells.value(6), cells.value(7)}});
    return table;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes, which then fail the comparisons that
    // follow.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small RFC 4180 reader: fields, quoted or not, lines ending in CR LF or LF.
Rows parseCsv(const QString& text)
{
    Rows rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote, and line breaks and commas are
            // kept as part of the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                // A closing quote only ends the quoting; any text after it still goes into the
                // same field.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row.append(field);
            field.clear();
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
        } else {
            field += c;
        }
    }
    // A last line with no line end is still kept, while a final line end leaves no empty row
    // behind it.
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

quint32 le32(const QByteArray& bytes, qsizetype at)
{
    // The little-endian field is built byte by byte. Each char is cast to quint8 first so that
    // bytes of 0x80 and above do not carry a sign into the higher bits.
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

quint16 le16(const QByteArray& bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
}

QByteArray inflateRaw(const QByteArray& deflated, qsizetype size)
{
    // The output buffer takes the uncompressed size from the central directory, so a single
    // inflate call with Z_FINISH can fill it.
    QByteArray out(size, '\0');
    z_stream stream{};
    // A negative window size selects raw deflate, without the zlib header or checksum, as zip
    // members store their data.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // The data is accepted only if the stream ended and produced exactly `size` bytes; anything
    // else yields empty bytes.
    return status == Z_STREAM_END && qsizetype(stream.total_out) == size ? out : QByteArray();
}

// Every member of a zip archive by name, read through its central directory.
QMap<QString, QByteArray> unzip(const QByteArray& zip)
{
    QMap<QString, QByteArray> members;
    // The end-of-central-directory record is searched from the back because an archive comment may
    // follow it. The fixed part of the record is 22 bytes.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return members;
    // From that record: offset 10 holds the total number of entries and offset 16 the start of the
    // central directory.
    const int count = le16(zip, end + 10);
    qsizetype entry = le32(zip, end + 16);
    for (int i = 0; i < count; ++i) {
        // Each central entry must start with its signature. If one does not, or if it runs past
        // the data, the whole result is empty rather than partial.
        if (entry + 46 > zip.size() || le32(zip, entry) != 0x02014b50)
            return {};
        // From the central header: the method at 10, the compressed and uncompressed sizes at 20
        // and 24, the lengths of name, extra and comment at 28, 30 and 32, and the local header's
        // offset at 42.
        const int method = le16(zip, entry + 10);
        const quint32 packed = le32(zip, entry + 20);
        const quint32 size = le32(zip, entry + 24);
        const int nameLength = le16(zip, entry + 28);
        const int extraLength = le16(zip, entry + 30);
        const int commentLength = le16(zip, entry + 32);
        const qsizetype local = le32(zip, entry + 42);
        const QString name = QString::fromUtf8(zip.mid(entry + 46, nameLength));
        // The data starts after the 30-byte local header and the local name and extra field. Their
        // lengths are read from the local header at 26 and 28, since they may differ from the
        // central ones.
        const qsizetype data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        const QByteArray stored = zip.mid(data, packed);
        // Method 0 is stored as is; any other method is passed to raw inflate.
        members.insert(name, method == 0 ? stored : inflateRaw(stored, size));
        entry += 46 + nameLength + extraLength + commentLength;
    }
    return members;
}

// A worksheet writes control characters as _xHHHH_, and Excel reads them back so.
QString unescapeOoxml(QString text)
{
    static const QRegularExpression escaped(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QRegularExpressionMatch match;
    qsizetype from = 0;
    while ((match = escaped.match(text, from)).hasMatch()) {
        // The four hex digits become one UTF-16 unit; for example, _x000D_ becomes a CR.
        const QChar decoded(char16_t(match.captured(1).toUShort(nullptr, 16)));
        text.replace(match.capturedStart(), match.capturedLength(), decoded);
        // The search resumes just past the decoded character, so the result is not scanned again.
        // For "_x005F_x0041_", the first escape decodes to '_', and that '_' is not joined with
        // the following "x0041_" into a second escape.
        from = match.capturedStart() + 1;
    }
    return text;
}

struct Sheet {
    QMap<QString, QString> cells; // "B2" → text
    QMap<QString, QString> types; // "B2" → the t attribute: inlineStr, s, n (or empty), …
    QString frozenTopLeft;        // topLeftCell of a frozen pane
};

// The cells of a worksheet's XML; shared strings are looked up in `shared`.
Sheet readSheet(const QByteArray& xml, const QStringList& shared)
{
    Sheet sheet;
    QXmlStreamReader reader(xml);
    QString cell;
    QString type;
    int row = 0;
    // Used only for cells that give no place. The name is taken from the first letter alone, which
    // is enough for the eight columns A to H written here.
    int column = 0; // of the next cell that gives no place
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const auto name = reader.name();
        if (name == u"pane" && reader.attributes().value("state") == u"frozen") {
            sheet.frozenTopLeft = reader.attributes().value("topLeftCell").toString();
        } else if (name == u"row") {
            row = reader.attributes().value("r").toInt();
            column = 0;
        } else if (name == u"c") {
            // A cell may leave out its place when it follows the one before it in the row.
            cell = reader.attributes().value("r").toString();
            // For example, a c element with no r that follows C2 becomes D2.
            if (cell.isEmpty())
                cell = QChar(u'A' + column) + QString::number(row);
            column = cell.front().unicode() - u'A' + 1;
            type = reader.attributes().value("t").toString();
            // Every c element is recorded in types, even one with no text. This is how the tests
            // see that an empty cell was written at all.
            sheet.types.insert(cell, type);
        } else if (name == u"t" && !cell.isEmpty()) {
            // Inline strings can arrive in several t runs, which are joined. Control characters
            // come back from their _xHHHH_ escapes.
            sheet.cells[cell] += unescapeOoxml(reader.readElementText());
        } else if (name == u"v" && !cell.isEmpty()) {
            const QString value = reader.readElementText();
            // With t="s", the value is an index into the shared strings; any other value, such as
            // the ID number, is kept as its text.
            sheet.cells[cell] = type == u"s" ? shared.value(value.toInt()) : value;
        }
    }
    return sheet;
}

QStringList sharedStrings(const QByteArray& xml)
{
    QStringList strings;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        // Each si starts a new entry, so indexes match what the sheet's v elements refer to. All t
        // runs inside one si are appended to that entry.
        if (reader.isStartElement() && reader.name() == u"si")
            strings.append(QString());
        else if (reader.isStartElement() && reader.name() == u"t" && !strings.isEmpty())
            strings.last() += unescapeOoxml(reader.readElementText());
    }
    return strings;
}

QString cellName(int row, int column)
{
    // Both the row and the column count from zero: (0, 0) is "A1" and (4, 5) is "F5".
    return QChar(u'A' + column) + QString::number(row + 1);
}

// The CSV a spreadsheet program on the machine makes of `xlsx`; none when neither is installed,
// an empty text when the program could not read the workbook.
std::optional<QString> convertToCsv(const QString& xlsx, const QString& folder)
{
    QProcess process;
    // LibreOffice is tried first, then Gnumeric's ssconvert. The filter options decide how the CSV
    // is written, which parseCsv then reads back.
    if (const QString office = QStandardPaths::findExecutable("libreoffice"); !office.isEmpty()) {
        // A profile of its own, so a running LibreOffice does not take the job over.
        process.start(
            office, {"-env:UserInstallation=" + QUrl::fromLocalFile(folder + "/profile").toString(),
                     "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                     "--outdir", folder, xlsx});
    } else if (const QString gnumeric = QStandardPaths::findExecutable("ssconvert");
               !gnumeric.isEmpty()) {
        process.start(gnumeric, {xlsx, folder + "/converted.csv"});
    } else {
        return std::nullopt;
    }
    // Whether the program finished within 120000 ms is not checked. Whatever CSV ends up in
    // `folder` is read.
    process.waitForFinished(120000);
    // The first .csv found is returned. Each caller gives a folder of its own, so only the
    // converted file can be there.
    for (const QString& name : QDir(folder).entryList({"*.csv"}, QDir::Files))
        return QString::fromUtf8(readAll(folder + "/" + name));
    // An empty but non-null text, as opposed to nullopt: the program ran, and the comparison that
    // follows then fails.
    return QString(""); // nothing converted
}

// What openpyxl, the spreadsheet library Python programs use, reads of the workbook at `path`: its
// sheets' names, then the first sheet's frozen pane, its column widths and the header's boldness,
// each row's cells as [type, text] (null where empty), and row 2's number formats. Empty when
// openpyxl is not installed.
QJsonObject readWithOpenpyxl(const QString& path, QString& failure)
{
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import json, sys\n"
             "try:\n"
             "    import openpyxl\n"
             "except ImportError:\n"
             "    print('{}'); sys.exit(0)\n"
             "book = openpyxl.load_workbook(sys.argv[1])\n"
             "sheet = book.worksheets[0]\n"
             "print(json.dumps({'sheets': book.sheetnames, 'frozen': sheet.freeze_panes,\n"
             "    'widths': [sheet.column_dimensions[c].width for c in 'ABCDEFGH'],\n"
             "    'bold': [c.font.b for c in sheet[1]],\n"
             "    'formats': [c.number_format for c in sheet[2]],\n"
             "    'rows': [[None if c.value is None else [type(c.value).__name__,\n"
             "              str(c.value)] for c in row] for row in sheet.iter_rows()]}))\n"),
         path});
    // When openpyxl is missing, the script prints "{}" and exits with 0, so the caller gets an
    // empty object and skips. A timeout or a Python error instead sets `failure` to the stderr
    // text.
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        failure = QString::fromUtf8("python3: " + python.readAllStandardError());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

class TestResultSpreadsheet : public QObject {
    Q_OBJECT
private slots:
    void csvFieldQuotesOnlyWhatNeedsIt_data();
    void csvFieldQuotesOnlyWhatNeedsIt();
    void csvFileHasBomHeaderAndCrLf();
    void csvReadsBackAsTheTable();
    void xlsxHoldsOneSheetOfTextCellsUnderAFrozenHeader();
    void xlsxOpensInASpreadsheetProgram();
    void xlsxReadsBackInOpenpyxl();
    void xlsxImportsAsItsPhoneNumbers();
    void xlsxCutsAndReplacesWhatExcelCannotHoldAndSaysSo();
    void formulaTextsOpenAsTextInASpreadsheetProgram();
    void moreRowsThanASheetHoldsAreRefused();
    void failedSaveLeavesTheOldFileAndNoTemporary_data();
    void failedSaveLeavesTheOldFileAndNoTemporary();
    void readOnlyFolderExistingFileIsOverwrittenInPlace_data();
    void readOnlyFolderExistingFileIsOverwrittenInPlace();
};

void TestResultSpreadsheet::csvFieldQuotesOnlyWhatNeedsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    QTest::newRow("plain") << "13800138000"
                           << "13800138000";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("Chinese and blanks") << "中国 移动"
                                        << "中国 移动";
    // Quotes wrap a field only when it holds a comma, a quote, a CR or an LF, and each quote
    // inside is doubled.
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("only a quote") << "\""
                                  << "\"\"\"\"";
    QTest::newRow("LF") << "line\nbreak"
                        << "\"line\nbreak\"";
    QTest::newRow("CR LF") << "cr\r\nlf"
                           << "\"cr\r\nlf\"";
    QTest::newRow("lone CR") << "a\rb"
                             << "\"a\rb\"";
    // Texts a spreadsheet program would run as a formula stay text behind an apostrophe.
    QTest::newRow("formula") << "=1+1"
                             << "'=1+1";
    QTest::newRow("plus sign") << "+8613800138000"
                               << "'+8613800138000";
    QTest::newRow("minus sign") << "-1"
                                << "'-1";
    QTest::newRow("at sign") << "@SUM(A1)"
                             << "'@SUM(A1)";
    // The apostrophe goes on first and the field is then quoted as a whole, so it stays inside the
    // quotes.
    QTest::newRow("formula with a comma") << "=HYPERLINK(\"x\",\"y\")"
                                          << "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"";
    // A leading tab also gets the apostrophe. A leading CR gets the apostrophe and, being a line
    // break, quotes as well.
    QTest::newRow("tab first") << "\t=1"
                               << "'\t=1";
    QTest::newRow("CR first") << "\r=1"
                              << "\"'\r=1\"";
    // Signs count only as the first character; inside the text they leave it as it is.
    QTest::newRow("sign inside") << "138-0013+8000"
                                 << "138-0013+8000";
}

void TestResultSpreadsheet::csvFieldQuotesOnlyWhatNeedsIt()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(ResultSpreadsheet::csvField(text), field);
}

void TestResultSpreadsheet::csvFileHasBomHeaderAndCrLf()
{
    QObject owner;
    // Row 2 has only six cells, so tableOf gives it empty codes, which come out as the trailing
    // ",,".
    ResultTableModel* table = tableOf(
        {{"1", "13800138000", "北京", "北京", "中国移动", "2025/4/12 11:21:24", "010", "100000"},
         {"2", "19212345678", "a,\"b\"", "x\ny", "", ""},
         {"3", "13100000000", "河北", "石家庄", "中国联通", "2025/4/12 11:21:24", "0311", "050000"},
         // Codes not of their form are left out, not written.
         {"4", "13200000000", "广东", "深圳", "中国联通", "t", "755", "5180000"}},
        &owner);
    // The UTF-8 BOM comes first and each line ends in CR LF, while the LF inside the quoted field
    // "x\ny" is kept as it is.
    const QByteArray expected =
        "\xEF\xBB\xBF" +
        QStringLiteral("ID,手机号码,所属省份,所属城市,号码类型,更新时间,区号,邮编\r\n"
                       "1,13800138000,北京,北京,中国移动,2025/4/12 11:21:24,010,100000\r\n"
                       "2,19212345678,\"a,\"\"b\"\"\",\"x\ny\",,,,\r\n"
                       "3,13100000000,河北,石家庄,中国联通,2025/4/12 11:21:24,0311,050000\r\n"
                       "4,13200000000,广东,深圳,中国联通,t,,\r\n")
            .toUtf8();
    QCOMPARE(ResultSpreadsheet::csvBytes(table->table()), expected);
}

void TestResultSpreadsheet::csvReadsBackAsTheTable()
{
    QObject owner;
    const ResultTableModel* table = tableOf(awkwardRows, &owner);
    TestFiles files;
    const QString path = files.path("结果.csv");
    QCOMPARE(outcomeText(ResultSpreadsheet::exportCsv(table->table(), path)), "wrote 5");

    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // The three-byte BOM is skipped before parsing. The round trip must then give back every
    // field, including the CR LF inside row 4's quoted field.
    const Rows read = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(read, Rows{headers} + awkwardRows);
}

void TestResultSpreadsheet::xlsxHoldsOneSheetOfTextCellsUnderAFrozenHeader()
{
    QObject owner;
    const ResultTableModel* table = tableOf(awkwardRows, &owner);
    TestFiles files;
    // An existing file is replaced whole, and the temporary file is gone after the rename.
    const QString path = files.write("结果.xlsx", "yesterday's workbook");
    const ResultExport::Outcome outcome = ResultSpreadsheet::exportXlsx(table->table(), path);
    QCOMPARE(outcomeText(outcome), "wrote 5");
    // No notice is given when no cell had to be cut or changed.
    QCOMPARE(outcome->notice, QString());

    const QByteArray zip = readAll(path);
    QVERIFY(zip.startsWith("PK\x03\x04"));
    // Only the target remains: the old text was replaced, and no temporary file is left beside it.
    QCOMPARE(files.content().keys(), QStringList{"结果.xlsx"});
    const QMap<QString, QByteArray> members = unzip(zip);
    QVERIFY2(members.contains("xl/worksheets/sheet1.xml"), qPrintable(members.keys().join(' ')));
    QVERIFY(!members.contains("xl/worksheets/sheet2.xml"));
    // The only sheet is named 查询结果 in the workbook.
    QVERIFY(members.value("xl/workbook.xml").contains("name=\"" + QByteArray("查询结果") + "\""));

    const Sheet sheet = readSheet(members.value("xl/worksheets/sheet1.xml"),
                                  sharedStrings(members.value("xl/sharedStrings.xml")));
    QCOMPARE(sheet.frozenTopLeft, QStringLiteral("A2"));
    const Rows expected = Rows{headers} + awkwardRows;
    qsizetype written = 0;
    // Each expected cell is checked against the sheet. Empty ones must have no c element at all.
    for (int row = 0; row < expected.size(); ++row) {
        for (int column = 0; column < expected[row].size(); ++column) {
            const QString name = cellName(row, column);
            QCOMPARE(sheet.cells.value(name), expected[row][column]);
            if (expected[row][column].isEmpty()) {
                QVERIFY2(!sheet.types.contains(name),
                         qPrintable(name + " is written though empty"));
                continue;
            }
            ++written;
            // Numbers stay text, so 010… and 050000 keep their zero; only the ID is a number.
            const bool number = row > 0 && column == 0;
            // In SpreadsheetML a cell with no t attribute is a number, as is t="n". Only the IDs
            // below the header may have either form.
            QVERIFY2((sheet.types.value(name) == "n" || sheet.types.value(name).isEmpty()) ==
                         number,
                     qPrintable(name + " has type " + sheet.types.value(name)));
        }
    }
    // The number of cells holding text equals the number of non-empty expected cells, so no stray
    // cells were written.
    QCOMPARE(sheet.cells.size(), written);
}

void TestResultSpreadsheet::xlsxOpensInASpreadsheetProgram()
{
    QObject owner;
    const ResultTableModel* table = tableOf(awkwardRows, &owner);
    TestFiles files;
    const QString path = files.path("results.xlsx");
    QCOMPARE(outcomeText(ResultSpreadsheet::exportXlsx(table->table(), path)), "wrote 5");
    // A folder of its own holds the conversion, so convertToCsv finds only the converted CSV
    // there.
    QDir().mkpath(files.path("converted"));
    const std::optional<QString> csv = convertToCsv(path, files.path("converted"));
    if (!csv)
        QSKIP("neither libreoffice nor ssconvert is installed; the XML check above stands");
    Rows expected = Rows{headers} + awkwardRows;
    // A spreadsheet keeps a cell's line breaks as LF.
    expected[4][5] = "cr\nlf";
    QCOMPARE(parseCsv(*csv), expected);
}

void TestResultSpreadsheet::xlsxReadsBackInOpenpyxl()
{
    QObject owner;
    const ResultTableModel* table = tableOf(awkwardRows, &owner);
    TestFiles files;
    const QString path = files.path("results.xlsx");
    QCOMPARE(outcomeText(ResultSpreadsheet::exportXlsx(table->table(), path)), "wrote 5");
    QString failure;
    const QJsonObject read = readWithOpenpyxl(path, failure);
    // Even when openpyxl is missing, Python must have run without error; only then does an empty
    // object mean that the test should skip.
    QCOMPARE(failure, QString());
    if (read.isEmpty())
        QSKIP("python3-openpyxl is not installed");

    QCOMPARE(read.value("sheets").toArray(), QJsonArray{"查询结果"});
    QCOMPARE(read.value("frozen").toString(), QStringLiteral("A2"));
    // Excel's widths for 9, 14, 10, 16, 18, 20, 8 and 9 characters of Calibri 11.
    QCOMPARE(read.value("widths").toArray(),
             (QJsonArray{9.7109375, 14.7109375, 10.7109375, 16.7109375, 18.7109375, 20.7109375,
                         8.7109375, 9.7109375}));
    // Every header cell is bold.
    QCOMPARE(read.value("bold").toArray(),
             QJsonArray({true, true, true, true, true, true, true, true}));
    // In row 2, the ID column keeps the General format while every other column is text ("@"),
    // which is what keeps leading zeros.
    QCOMPARE(read.value("formats").toArray(),
             (QJsonArray{"General", "@", "@", "@", "@", "@", "@", "@"}));
    const Rows expected = Rows{headers} + awkwardRows;
    const QJsonArray rows = read.value("rows").toArray();
    QCOMPARE(rows.size(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        const QJsonArray cells = rows[row].toArray();
        QCOMPARE(cells.size(), expected[row].size());
        for (int column = 0; column < expected[row].size(); ++column) {
            const QString& text = expected[row][column];
            if (text.isEmpty()) {
                // An empty cell comes back as None, which the JSON turns into null.
                QVERIFY(cells[column].isNull());
                continue;
            }
            // openpyxl leaves Excel's escapes (a CR is _x000D_) as they stand.
            const QJsonArray cell = cells[column].toArray();
            QCOMPARE(unescapeOoxml(cell[1].toString()), text);
            // Only IDs come back as Python ints; every other cell, the header included, is a str.
            QCOMPARE(cell[0].toString(), row > 0 && column == 0 ? "int" : "str");
        }
    }
}

void TestResultSpreadsheet::xlsxImportsAsItsPhoneNumbers()
{
    QObject owner;
    const ResultTableModel* table = tableOf(awkwardRows, &owner);
    TestFiles files;
    const QString path = files.path("results.xlsx");
    QCOMPARE(outcomeText(ResultSpreadsheet::exportXlsx(table->table(), path)), "wrote 5");
    // The phone column is read back through the import path. The lines must give each phone number
    // in order, with 01012345678 keeping its leading zero.
    const TextFile::ReadResult read = XlsxFile::readNumbers(path);
    QVERIFY2(read, qPrintable(read ? QString() : read.reason()));
    QStringList entries;
    for (const TextFile::LineSpan& line : read->lines)
        entries.append(read->text.mid(line.start, line.length));
    QStringList phones;
    for (const QStringList& row : awkwardRows)
        phones.append(row[1]);
    QCOMPARE(entries, phones);
}

void TestResultSpreadsheet::formulaTextsOpenAsTextInASpreadsheetProgram()
{
    // Imported lines or a remote service's texts that a spreadsheet would run as formulas.
    const QStringList formulas = {
        "=1+1",  "+8613800138000", "-2+3", "@SUM(A1)", "=HYPERLINK(\"http://example.org\",\"y\")",
        "\t=1+1"};
    Rows rows;
    // tableOf drops cells[0], so each formula lands in both the phone and the province column,
    // which are checked below as columns 1 and 2.
    for (const QString& text : formulas)
        rows.append(
            {QString::number(rows.size() + 1), text, text, "北京", "中国移动", "t", "", ""});
    // An imported line may hold what XML forbids: the workbook must still hold every row.
    const QString forbidden = QStringLiteral("138\u0001") + QChar(0xFFFE) + QStringLiteral("00");
    rows.append(
        {QString::number(rows.size() + 1), forbidden, "北京", "北京", "中国移动", "t", "", ""});
    QObject owner;
    const ResultTableModel* table = tableOf(rows, &owner);
    TestFiles files;
    // Every row must be written, seven of them here, the one with forbidden characters included.
    const QString wrote = QStringLiteral("wrote %1").arg(rows.size());
    QCOMPARE(outcomeText(ResultSpreadsheet::exportCsv(table->table(), files.path("results.csv"))),
             wrote);
    QCOMPARE(outcomeText(ResultSpreadsheet::exportXlsx(table->table(), files.path("results.xlsx"))),
             wrote);

    for (const QString name : {"results.csv", "results.xlsx"}) {
        const QString folder = files.path(name + "-converted");
        QDir().mkpath(folder);
        const std::optional<QString> csv = convertToCsv(files.path(name), folder);
        if (!csv)
            QSKIP("neither libreoffice nor ssconvert is installed");
        const Rows read = parseCsv(*csv);
        // One line more than the rows, for the header.
        QCOMPARE(read.size(), rows.size() + 1);
        if (name.endsWith(".xlsx"))
            QCOMPARE(read.last()[1], QStringLiteral("138\uFFFD\uFFFD00"));
        for (int row = 0; row < formulas.size(); ++row)
            for (int column : {1, 2}) {
                // The CSV keeps the apostrophe that marks the text; the workbook needs none.
                const QString& text = rows[row][column];
                // read is offset by one row for the header. The CSV's apostrophe stays visible as
                // text, while the workbook cell is stored as text and needs none.
                const QString shown = name.endsWith(".csv") ? "'" + text : text;
                QCOMPARE(read[row + 1][column], shown);
            }
    }
}

void TestResultSpreadsheet::xlsxCutsAndReplacesWhatExcelCannotHoldAndSaysSo()
{
    // A surrogate pair across the limit: the cut comes before it, not through it.
    const QString straddling = QString(32766, u'y') + QStringLiteral("\U0001F600zz");
    // The sheet row is the ID plus one for the header, so ID 2's province is C3 and ID 3's city is
    // D4.
    const Rows rows = {
        {"1", "13800138000", "北京", "北京", "中国移动", "t", "", ""},
        {"2", "13800138001", QString(40000, u'x'), "北京", "中国移动", "t", "", ""},
        {"3", "13800138002", QStringLiteral("a\u0001b"), straddling, "中国移动", "t", "", ""},
        {"4", "13800138003", QStringLiteral("c") + QChar(0xFFFE),
         QStringLiteral("d") + QChar(0xD800) + QStringLiteral("e\u000Bf"), "中国移动", "t", "", ""},
    };
    QObject owner;
    const ResultTableModel* table = tableOf(rows, &owner);
    TestFiles files;
    const QString path = files.path("结果.xlsx");
    const ResultExport::Outcome outcome = ResultSpreadsheet::exportXlsx(table->table(), path);
    QCOMPARE(outcomeText(outcome), QStringLiteral("wrote %1").arg(rows.size()));
    // The notice names the first table row with each problem. Two cells are too long (C3, D4).
    // Three cells had characters replaced: C4, C5, and D5, whose two bad characters count as one
    // cell.
    QCOMPARE(outcome->notice,
             QStringLiteral("表中第 2 行起有 2 个单元格超过 Excel 单元格 32767 个字符的上限，"
                            "超出部分未保存；表中第 3 行起有 3 个单元格含有 Excel "
                            "不能保存的字符，已替换为 \uFFFD"));

    const QMap<QString, QByteArray> members = unzip(readAll(path));
    const QByteArray xml = members.value("xl/worksheets/sheet1.xml");
    QXmlStreamReader reader(xml);
    // The whole sheet must parse without an XML error, which shows that no forbidden character
    // reached the XML.
    while (!reader.atEnd())
        reader.readNext();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    const Sheet sheet = readSheet(xml, sharedStrings(members.value("xl/sharedStrings.xml")));
    QCOMPARE(sheet.cells.value("C3"), QString(32767, u'x'));
    QCOMPARE(sheet.cells.value("D4"), QString(32766, u'y'));
    QCOMPARE(sheet.cells.value("C4"), QStringLiteral("a\uFFFDb"));
    QCOMPARE(sheet.cells.value("C5"), QStringLiteral("c\uFFFD"));
    QCOMPARE(sheet.cells.value("D5"), QStringLiteral("d\uFFFDe\uFFFDf"));
    // A cell with nothing to cut or replace is left as it was.
    QCOMPARE(sheet.cells.value("C2"), QStringLiteral("北京"));
}

void TestResultSpreadsheet::moreRowsThanASheetHoldsAreRefused()
{
    ResultTableModel table;
    // One row more than MaxSheetRows, all the same.
    const QVector<ResultRow> rows(ResultSpreadsheet::MaxSheetRows + 1,
                                  {"13800138000", "北京", "北京", "中国移动", "t"});
    table.appendRows(rows);
    TestFiles files;
    const QString path = files.path("结果.xlsx");
    const ResultExport::Outcome outcome = ResultSpreadsheet::exportXlsx(table.table(), path);
    QCOMPARE(outcomeText(outcome),
             QStringLiteral("Excel 工作表最多容纳 1048575 行，表中有 1048576 行"));
    // The refusal comes before anything is written: no file and no temporary file.
    QVERIFY(files.content().isEmpty());
}

void TestResultSpreadsheet::failedSaveLeavesTheOldFileAndNoTemporary_data()
{
    QTest::addColumn<bool>("excel");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("cutShort");  // writes past 4 KiB fail, as on a full disk
    QTest::addColumn<QString>("reason"); // how the reason starts

    QTest::newRow("xlsx, folder missing")
        << true << "no such folder/r.xlsx" << false << "文件夹不存在";
    QTest::newRow("xlsx, onto a folder") << true << "folder" << false << "所选的是文件夹";
    QTest::newRow("xlsx, write cut short")
        << true << "r.xlsx" << true << "写入文件出错（磁盘已满或文件过大";
    QTest::newRow("csv, write cut short") << false << "r.csv" << true << "写入文件出错（";
}

void TestResultSpreadsheet::failedSaveLeavesTheOldFileAndNoTemporary()
{
    QFETCH(bool, excel);
    QFETCH(QString, target);
    QFETCH(bool, cutShort);
    QFETCH(QString, reason);

    QObject owner;
    auto* table = new ResultTableModel(&owner);
    // Numbers that compress poorly, so the file is well past 4 KiB.
    for (int i = 1; i <= 5000; ++i)
        table->appendRows(
            {{QString::number(13000000000LL + i * 7919LL * 7919LL % 1000000000LL), "北京",
              QString::number(i * 31), "中国移动", QString::number(i * 977)}});
    TestFiles files;
    files.write("r.xlsx", "yesterday's workbook");
    files.write("r.csv", "yesterday's list");
    QDir().mkpath(files.path("folder"));
    // A snapshot of every file, taken so the check after the failed save can show that nothing
    // changed, not even an extra file.
    const QMap<QString, QByteArray> before = files.content();

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // The limit is saved and SIGXFSZ is ignored for every row, not only those cut short. With the
    // signal ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (cutShort) {
        rlimit small = saved;
        small.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    const ResultExport::Outcome outcome =
        excel ? ResultSpreadsheet::exportXlsx(table->table(), files.path(target))
              : ResultSpreadsheet::exportCsv(table->table(), files.path(target));
    // Both the limit and the handler are restored before any check, so a failed check cannot leave
    // the test process limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!outcome);
    QVERIFY2(outcome.reason().startsWith(reason), qPrintable(outcome.reason()));
    // The old workbook and list keep their content, the folder target stays a folder, and no
    // temporary file is left.
    QCOMPARE(files.content(), before);
}

void TestResultSpreadsheet::readOnlyFolderExistingFileIsOverwrittenInPlace_data()
{
    QTest::addColumn<bool>("excel");

    QTest::newRow("xlsx") << true;
    QTest::newRow("csv") << false;
}

void TestResultSpreadsheet::readOnlyFolderExistingFileIsOverwrittenInPlace()
{
    QFETCH(bool, excel);
    // Root can create files in a read-only folder, so the path this test is meant to exercise
    // would not run.
    if (geteuid() == 0)
        QSKIP("root writes in read-only folders, so nothing is overwritten in place");
    QObject owner;
    const ResultTableModel* table = tableOf(awkwardRows, &owner);
    TestFiles files;
    QVERIFY(QDir().mkpath(files.path("locked")));
    const QString name = excel ? "locked/结果.xlsx" : "locked/结果.csv";
    const QString path = files.write(name, "yesterday's rows");
    // With only read and execute, no new file, temporary or not, can be made in the folder. The
    // existing file stays writable, so the export must write into it directly.
    QFile::setPermissions(files.path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    const ResultExport::Outcome outcome = excel
                                              ? ResultSpreadsheet::exportXlsx(table->table(), path)
                                              : ResultSpreadsheet::exportCsv(table->table(), path);
    // Write permission comes back before the checks, so an early return from a failed check cannot
    // leave the folder locked.
    QFile::setPermissions(files.path("locked"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(outcomeText(outcome), "wrote 5");
    // The folder holds the replaced file alone, with no temporary beside it.
    QCOMPARE(files.content().keys(), (QStringList{"locked", name}));
    const Rows expected = Rows{headers} + awkwardRows;
    const QByteArray bytes = readAll(path);
    if (!excel) {
        // The CSV is compared after skipping its three-byte BOM.
        QCOMPARE(parseCsv(QString::fromUtf8(bytes.mid(3))), expected);
        return;
    }
    const QMap<QString, QByteArray> members = unzip(bytes);
    const Sheet sheet = readSheet(members.value("xl/worksheets/sheet1.xml"),
                                  sharedStrings(members.value("xl/sharedStrings.xml")));
    for (int row = 0; row < expected.size(); ++row)
        for (int column = 0; column < expected[row].size(); ++column)
            QCOMPARE(sheet.cells.value(cellName(row, column)), expected[row][column]);
}

// Unlike the other test, this one needs no GUI application, so a core application runs the slots.
QTEST_GUILESS_MAIN(TestResultSpreadsheet)
#include "tst_resultspreadsheet.moc"
