// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultWorkbook.h"

#include "ResultColumns.h"
#include "ResultTable.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

const QString sheetName = QStringLiteral("查询结果");
constexpr int SheetColumnCount = ResultColumns::count;
// Excel keeps at most this many characters in a cell.
constexpr qsizetype MaxCellChars = 32767;
// The sheet's deflate level. Its XML repeats itself so much that level 3 is as fast as level 1
// and a third smaller (a million rows: 0.6 s and 17 MB against 0.7 s and 24 MB); from level 4 on
// deflate looks harder and takes half as long again.
constexpr int SheetLevel = 3;
// Sheet XML handed to the zip at a time: large enough that deflate works in long runs, small
// enough to stay in the processor's cache.
constexpr qsizetype SheetRun = 512 * 1024;

// The cell formats of xl/styles.xml, by index.
constexpr char DefaultStyle = '0';
constexpr char HeaderStyle = '1'; // bold
constexpr char TextStyle = '2'; // "@": a cell stays text when edited, so a number keeps its digits

const char* const XmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const MainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const RelationshipNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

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

// A cell's text as the workbook can hold it, and what had to change.
struct HeldText {
    QStringView text;
    bool cut = false;
    bool replaced = false;
};

HeldText heldText(QStringView cell, QString& scratch)
{
    HeldText kept{cappedCell(cell)};
    kept.cut = kept.text.size() != cell.size();
    if (replaceForbidden(kept.text, scratch)) {
        kept.replaced = true;
        kept.text = scratch;
    }
    return kept;
}

// An <t> element of `text` in UTF-8. Ampersands and angle brackets are escaped as XML has them; a
// CR as _x000D_, as Excel writes it, since XML reads a CR as a line end; and an underscore that
// would begin such an escape as _x005F_, so the text reads back as it was.
void appendTextElement(QByteArray& out, QStringView text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    // Without it, a reader drops blanks at either end.
    out += !text.isEmpty() && (blank(text.front()) || blank(text.back()))
               ? "<t xml:space=\"preserve\">"
               : "<t>";
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'&')
            escaped += u"&amp;";
        else if (c == u'<')
            escaped += u"&lt;";
        else if (c == u'>')
            escaped += u"&gt;";
        else if (c == u'\r')
            escaped += u"_x000D_";
        else if (c == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_' &&
                 std::all_of(text.begin() + i + 2, text.begin() + i + 6, [](QChar h) {
                     return (h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') ||
                            (h >= u'A' && h <= u'F');
                 }))
            escaped += u"_x005F_";
        else
            escaped += c;
    }
    out += escaped.toUtf8();
    out += "</t>";
}

// Whether `text` goes into the XML as it is, one byte a character: printable ASCII that needs no
// escape, as phone numbers are.
bool plainAscii(QStringView text)
{
    if (text.isEmpty() || text.size() > MaxCellChars || text.front() == u' ' || text.back() == u' ')
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u < 0x7f && u != u'&' && u != u'<' && u != u'>' && u != u'_';
    });
}

// The ID as the table numbers rows: digits without a leading zero, small enough for a double.
bool isPlainNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 10 || text.front() == u'0')
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A width in characters as Excel stores it: with the padding of a cell, in 1/256 of a character
// of its default font (Calibri 11, whose digits are 7 pixels wide).
QByteArray storedWidth(double characters)
{
    return QByteArray::number(std::trunc((characters * 7 + 5) / 7 * 256) / 256, 'g', 12);
}

QByteArray xmlAttribute(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// The sheet, written row by row into the zip, and the shared strings its cells use. A million
// rows make some 260 MB of XML, so a row is copied into the run in a few pieces made before: a
// text's cell whole, the row's number once.
class SheetWriter {
public:
    SheetWriter(const ResultTable& table, ZipWriter& zip)
        : m_table(table), m_zip(zip), m_run(RunRoom, Qt::Uninitialized), m_at(m_run.data()),
          m_textCells(std::size_t(table.textCount())),
          m_textChanges(std::size_t(table.textCount()), 0)
    {
    }

    Expected<void, QString> write();
    QString notice() const { return noticeOf(m_cut, m_replaced); }
    // xl/sharedStrings.xml, once the sheet is written.
    QByteArray sharedStrings() const;

private:
    // Room for a run and then the longest row the fast path writes; a longer cell checks room
    // for itself.
    static constexpr qsizetype RowRoom = 4096;
    static constexpr qsizetype RunRoom = SheetRun + RowRoom;

    void put(const char* bytes, qsizetype size)
    {
        std::memcpy(m_at, bytes, std::size_t(size));
        m_at += size;
    }
    template <std::size_t N> void put(const char (&literal)[N]) { put(literal, N - 1); }
    void put(const QByteArray& bytes) { put(bytes.constData(), bytes.size()); }
    // A cell's start. Its place is left out, as the format allows, where it follows the cell
    // before it: a cell's place is most of its bytes, and half the deflate's work.
    void putCellStart(int column)
    {
        if (column == m_nextColumn) {
            put("<c");
        } else {
            put("<c r=\"");
            *m_at++ = char('A' + column);
            put(m_rowDigits, m_rowDigitCount);
            *m_at++ = '"';
        }
        m_nextColumn = column + 1;
    }
    qsizetype used() const { return m_at - m_run.constData(); }
    // Hands the run to the zip once it is full, or at once.
    Expected<void, QString> flush(bool force);

    void putHead();
    void putRow(int row);
    void putTextCell(int row, int column);
    void putCodeCell(int column, QStringView digits);
    void putInlineCell(int row, int column, QStringView text, char style);
    // A shared string for `text` as the workbook holds it: the end of a cell that shows it.
    QByteArray share(QStringView text);

    const ResultTable& m_table;
    ZipWriter& m_zip;
    QByteArray m_run;
    char* m_at;
    char m_rowDigits[12] = {};
    qsizetype m_rowDigitCount = 0;
    int m_nextColumn = 0; // where a cell without a place would go
    // For each of the table's texts: the end of a cell showing it, empty until a cell does, and
    // what keeping it changed (1 cut, 2 replaced).
    std::vector<QByteArray> m_textCells;
    std::vector<quint8> m_textChanges;
    // The same for the codes, by their digits behind a leading 1 as the table keeps them.
    std::unordered_map<quint32, QByteArray> m_codeCells;
    QByteArray m_sharedItems;
    qint32 m_sharedCount = 0;
    qint64 m_sharedUses = 0;
    Changed m_cut;
    Changed m_replaced;
    QString m_scratch;
    QString m_cleaned;
    QByteArray m_cell;
};

QByteArray SheetWriter::share(QStringView text)
{
    m_sharedItems += "<si>";
    appendTextElement(m_sharedItems, text);
    m_sharedItems += "</si>";
    return QByteArray(" s=\"") + TextStyle + "\" t=\"s\"><v>" +
           QByteArray::number(m_sharedCount++) + "</v></c>";
}

void SheetWriter::putHead()
{
    QByteArray head = XmlHead;
    head += "<worksheet xmlns=\"";
    head += MainNamespace;
    head += "\" xmlns:r=\"";
    head += RelationshipNamespace;
    head += "\"><dimension ref=\"A1:";
    head += char('A' + SheetColumnCount - 1);
    head += QByteArray::number(m_table.rowCount() + 1);
    // The header stays in view as the rows scroll.
    head += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" "
            "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/><selection "
            "pane=\"bottomLeft\"/></sheetView></sheetViews><sheetFormatPr "
            "defaultRowHeight=\"15\"/><cols>";
    for (int column = 0; column < SheetColumnCount; ++column) {
        const QByteArray number = QByteArray::number(column + 1);
        head += "<col min=\"" + number + "\" max=\"" + number + "\" width=\"" +
                storedWidth(ResultColumns::all[std::size_t(column)].sheetWidth) + '"';
        // Cells typed into the text columns later stay text too.
        if (column != ResultTable::Id)
            head += QByteArray(" style=\"") + TextStyle + '"';
        head += " customWidth=\"1\"/>";
    }
    head += "</cols><sheetData><row r=\"1\">";
    put(head);
    m_rowDigits[0] = '1';
    m_rowDigitCount = 1;
    m_nextColumn = 0;
    for (int column = 0; column < SheetColumnCount; ++column)
        putInlineCell(-1, column, ResultColumns::all[std::size_t(column)].header, HeaderStyle);
    put("</row>");
}

void SheetWriter::putInlineCell(int row, int column, QStringView text, char style)
{
    putCellStart(column);
    put(" s=\"");
    *m_at++ = style;
    put("\" t=\"inlineStr\"><is>");
    if (plainAscii(text) && text.size() < RowRoom / 2) {
        put("<t>");
        for (const QChar c : text)
            *m_at++ = char(c.unicode());
        put("</t>");
    } else {
        const HeldText kept = heldText(text, m_cleaned);
        if (kept.cut)
            m_cut.add(row);
        if (kept.replaced)
            m_replaced.add(row);
        m_cell.resize(0);
        appendTextElement(m_cell, kept.text);
        // The run takes a cell of any length: it was left room for a short one.
        if (used() + m_cell.size() + RowRoom > m_run.size()) {
            const qsizetype at = used();
            m_run.resize(at + m_cell.size() + RowRoom);
            m_at = m_run.data() + at;
        }
        put(m_cell);
    }
    put("</is></c>");
}

void SheetWriter::putTextCell(int row, int column)
{
    const quint32 index = m_table.textIndex(row, column);
    if (index == 0) // the empty text: no cell
        return;
    QByteArray& cell = m_textCells[index];
    if (cell.isEmpty()) {
        // First seen: made a shared string once, however many cells show it.
        const HeldText kept = heldText(m_table.textAt(index), m_cleaned);
        m_textChanges[index] = quint8((kept.cut ? 1 : 0) | (kept.replaced ? 2 : 0));
        cell = share(kept.text);
    }
    if (const quint8 changes = m_textChanges[index]; changes != 0) {
        if (changes & 1)
            m_cut.add(row);
        if (changes & 2)
            m_replaced.add(row);
    }
    ++m_sharedUses;
    putCellStart(column);
    put(cell);
}

void SheetWriter::putCodeCell(int column, QStringView digits)
{
    quint32 packed = 1;
    for (const QChar c : digits)
        packed = packed * 10 + (c.unicode() - u'0');
    auto found = m_codeCells.find(packed);
    if (found == m_codeCells.end())
        found = m_codeCells.emplace(packed, share(digits)).first;
    ++m_sharedUses;
    putCellStart(column);
    put(found->second);
}

void SheetWriter::putRow(int row)
{
    // The sheet's row: the table's row under the header, counting from 1.
    char reversed[12];
    int count = 0;
    for (quint32 number = quint32(row) + 2; number != 0; number /= 10)
        reversed[count++] = char('0' + number % 10);
    for (int i = 0; i < count; ++i)
        m_rowDigits[i] = reversed[count - 1 - i];
    m_rowDigitCount = count;
    m_nextColumn = 0;

    put("<row r=\"");
    put(m_rowDigits, m_rowDigitCount);
    put("\">");
    for (int column = 0; column < SheetColumnCount; ++column) {
        const ::Kept kept = ResultColumns::all[std::size_t(column)].kept;
        if (kept == ::Kept::Text) {
            putTextCell(row, column);
            continue;
        }
        const QStringView cell = m_table.cellView(row, column, m_scratch);
        if (cell.isEmpty())
            continue;
        if (kept == ::Kept::Digits) {
            putCodeCell(column, cell);
        } else if (column == ResultTable::Id && isPlainNumber(cell)) {
            putCellStart(column);
            put("><v>");
            for (const QChar c : cell)
                *m_at++ = char(c.unicode());
            put("</v></c>");
        } else {
            putInlineCell(row, column, cell, column == ResultTable::Id ? DefaultStyle : TextStyle);
        }
    }
    put("</row>");
}

Expected<void, QString> SheetWriter::flush(bool force)
{
    if (!force && used() < SheetRun)
        return {};
    const Expected<void, QString> written = m_zip.write(QByteArrayView(m_run.constData(), used()));
    m_at = m_run.data();
    return written;
}

Expected<void, QString> SheetWriter::write()
{
    putHead();
    for (int row = 0; row < m_table.rowCount(); ++row) {
        putRow(row);
        if (const Expected<void, QString> written = flush(false); !written)
            return written;
    }
    put("</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
        "header=\"0.3\" footer=\"0.3\"/></worksheet>");
    return flush(true);
}

QByteArray SheetWriter::sharedStrings() const
{
    return XmlHead + QByteArray("<sst xmlns=\"") + MainNamespace + "\" count=\"" +
           QByteArray::number(m_sharedUses) + "\" uniqueCount=\"" +
           QByteArray::number(m_sharedCount) + "\">" + m_sharedItems + "</sst>";
}

QByteArray contentTypes()
{
    QByteArray xml = XmlHead;
    xml +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "</Types>";
    return xml;
}

QByteArray packageRelationships()
{
    return XmlHead +
           QByteArray("<Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                      "<Relationship Id=\"rId2\" "
                      "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
                      "metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                      "<Relationship Id=\"rId3\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
                      "</Relationships>");
}

QByteArray appProperties()
{
    return XmlHead +
           QByteArray("<Properties "
                      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "extended-properties\" "
                      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "docPropsVTypes\"><Application>Microsoft Excel</Application>"
                      "<DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs>"
                      "<vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets"
                      "</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant>"
                      "</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"1\" "
                      "baseType=\"lpstr\"><vt:lpstr>") +
           xmlAttribute(sheetName) +
           "</vt:lpstr></vt:vector></TitlesOfParts><Company></Company>"
           "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
           "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion>"
           "</Properties>";
}

QByteArray coreProperties()
{
    const QByteArray now =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1(); // 2026-03-26T10:23:18Z
    return XmlHead +
           QByteArray("<cp:coreProperties "
                      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                      "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>"
                      "</dc:creator><cp:lastModifiedBy></cp:lastModifiedBy><dcterms:created "
                      "xsi:type=\"dcterms:W3CDTF\">") +
           now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
           "</dcterms:modified></cp:coreProperties>";
}

QByteArray workbook()
{
    return XmlHead + QByteArray("<workbook xmlns=\"") + MainNamespace + "\" xmlns:r=\"" +
           RelationshipNamespace +
           "\"><workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
           "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets><sheet name=\"" +
           xmlAttribute(sheetName) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

QByteArray workbookRelationships()
{
    return XmlHead +
           QByteArray("<Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                      "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                      "<Relationship Id=\"rId2\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                      "styles\" Target=\"styles.xml\"/>"
                      "<Relationship Id=\"rId3\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                      "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
}

// The three cell formats: the default, the bold header, and text ("@", kept as format 164 as
// Excel writes a format of its own).
QByteArray styles()
{
    return XmlHead + QByteArray("<styleSheet xmlns=\"") + MainNamespace +
           "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"@\"/></numFmts>"
           "<fonts count=\"2\"><font><sz val=\"11\"/><color rgb=\"FF000000\"/><name "
           "val=\"Calibri\"/><family val=\"2\"/></font><font><b/><sz val=\"11\"/><color "
           "rgb=\"FF000000\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
           "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
           "<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
           "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
           "</cellStyleXfs><cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\" applyFont=\"1\"/><xf numFmtId=\"164\" fontId=\"0\" "
           "fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
}

} // namespace

namespace ResultWorkbook {

Expected<QString, QString> write(const ResultTable& table, const ZipWriter::Sink& sink)
{
    ZipWriter zip(sink);
    // The small parts first, as Excel orders them; the shared strings last, once the sheet has
    // found which texts it shows.
    for (const auto& [name, bytes] : std::initializer_list<std::pair<const char*, QByteArray>>{
             {"[Content_Types].xml", contentTypes()},
             {"_rels/.rels", packageRelationships()},
             {"docProps/app.xml", appProperties()},
             {"docProps/core.xml", coreProperties()},
             {"xl/workbook.xml", workbook()},
             {"xl/_rels/workbook.xml.rels", workbookRelationships()},
             {"xl/styles.xml", styles()}})
        if (const Expected<void, QString> added = zip.add(QString::fromLatin1(name), bytes); !added)
            return Failure{added.reason()};

    if (const Expected<void, QString> begun =
            zip.begin(QStringLiteral("xl/worksheets/sheet1.xml"), SheetLevel);
        !begun)
        return Failure{begun.reason()};
    SheetWriter sheet(table, zip);
    if (const Expected<void, QString> written = sheet.write(); !written)
        return Failure{written.reason()};
    if (const Expected<void, QString> added =
            zip.add(QStringLiteral("xl/sharedStrings.xml"), sheet.sharedStrings());
        !added)
        return Failure{added.reason()};
    if (const Expected<void, QString> finished = zip.finish(); !finished)
        return Failure{finished.reason()};
    return sheet.notice();
}

} // namespace ResultWorkbook
