// SPDX-License-Identifier: GPL-3.0-or-later
#include "XlsxFile.h"

#include "NumberColumn.h"

#include <QDir>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>
#include <optional>
#include <unzip.h>

namespace XlsxFile {

namespace {

const QString damaged = QStringLiteral("表格文件已损坏");
// The package's lists of relationships and the workbook itself are small in any real workbook.
constexpr qint64 indexEntrySizeLimit = 16 * 1024 * 1024;

// The workbook's bytes as the file minizip reads: it never touches the disk again, so the
// workbook cannot change between its entries.
struct MemoryZip {
    const QByteArray* bytes;
    qint64 position = 0;
};

voidpf ZCALLBACK openMemory(voidpf, const void* zip, int)
{
    return const_cast<void*>(zip);
}

uLong ZCALLBACK readMemory(voidpf, voidpf stream, void* into, uLong size)
{
    auto* zip = static_cast<MemoryZip*>(stream);
    const qint64 left = std::max<qint64>(zip->bytes->size() - zip->position, 0);
    const qint64 count = std::min<qint64>(qint64(size), left);
    std::memcpy(into, zip->bytes->constData() + zip->position, size_t(count));
    zip->position += count;
    return uLong(count);
}

uLong ZCALLBACK writeMemory(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK tellMemory(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<MemoryZip*>(stream)->position);
}

long ZCALLBACK seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* zip = static_cast<MemoryZip*>(stream);
    const qint64 base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                        : origin == ZLIB_FILEFUNC_SEEK_CUR ? zip->position
                                                           : zip->bytes->size();
    const qint64 target = base + qint64(offset);
    if (offset > ZPOS64_T(zip->bytes->size()) || target < 0 || target > zip->bytes->size())
        return -1;
    zip->position = target;
    return 0;
}

int ZCALLBACK closeMemory(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0;
}

// An open zip, closed when it goes.
struct Zip {
    unzFile file = nullptr;
    ~Zip()
    {
        if (file)
            unzClose(file);
    }
};

// A file inside the workbook as a stream that gives out one byte past `limit`, whatever size the
// zip declares for it.
class LimitedEntry final : public QIODevice {
public:
    LimitedEntry(unzFile file, qint64 limit) : m_file(file), m_limit(limit)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool overLimit() const { return m_overLimit; }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_overLimit || m_failed)
            return -1;
        const qint64 want = std::min<qint64>({maxSize, m_limit - m_read + 1, 1 << 20});
        const qint64 got = unzReadCurrentFile(m_file, data, unsigned(want));
        if (got < 0) {
            m_failed = true;
            return -1;
        }
        m_read += got;
        if (m_read > m_limit) {
            m_overLimit = true;
            return -1;
        }
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    unzFile m_file;
    qint64 m_limit;
    qint64 m_read = 0;
    bool m_overLimit = false;
    bool m_failed = false;
};

// The XML of a file inside the workbook, token by token, refusing what no workbook holds: a
// document type (the door to entity tricks) and nesting beyond the limit.
class EntryReader {
public:
    explicit EntryReader(QIODevice* device) : m_xml(device) {}

    // The next token; false at its end and on an error.
    bool next()
    {
        if (m_xml.atEnd())
            return false;
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++m_depth > nestingLimit) {
                fail(QStringLiteral("嵌套层数过多"));
                return false;
            }
            return true;
        case QXmlStreamReader::EndElement:
            --m_depth;
            return true;
        case QXmlStreamReader::DTD:
            fail(QStringLiteral("含有文档类型定义"));
            return false;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            return false;
        default:
            return true;
        }
    }

    bool isStart(QStringView name) const { return m_xml.isStartElement() && m_xml.name() == name; }
    bool isEnd(QStringView name) const { return m_xml.isEndElement() && m_xml.name() == name; }
    bool isText() const { return m_xml.isCharacters(); }
    QStringView text() const { return m_xml.text(); }
    QStringView attribute(QLatin1StringView name) const { return m_xml.attributes().value(name); }

    // An attribute in the relationships' namespace, whatever prefix or version names it.
    QStringView relationshipId() const
    {
        for (const QXmlStreamAttribute& attribute : m_xml.attributes())
            if (attribute.name() == u"id" && !attribute.namespaceUri().isEmpty())
                return attribute.value();
        return {};
    }

    // Appends the current text to `into`; false, with the reason given, when it would pass
    // `limit` characters.
    bool appendText(QString& into, qsizetype limit, const QString& tooLong)
    {
        if (into.size() + m_xml.text().size() > limit) {
            fail(tooLong);
            return false;
        }
        into += m_xml.text();
        return true;
    }

    void fail(const QString& reason)
    {
        if (m_reason.isEmpty())
            m_reason = reason;
        m_xml.raiseError(reason);
    }

    QString reason() const
    {
        if (!m_reason.isEmpty())
            return m_reason;
        return m_xml.hasError() ? QStringLiteral("不是有效的 XML") : QString();
    }

private:
    QXmlStreamReader m_xml;
    QString m_reason;
    int m_depth = 0;
};

// A zip compression method by the name a user may know it from an archiver.
QString methodName(uLong method)
{
    switch (method) {
    case 9:
        return QStringLiteral("Deflate64");
    case 12:
        return QStringLiteral("bzip2");
    case 14:
        return QStringLiteral("LZMA");
    case 93:
        return QStringLiteral("Zstandard");
    case 95:
        return QStringLiteral("xz");
    case 98:
        return QStringLiteral("PPMd");
    default:
        return QStringLiteral("方式 %1").arg(method);
    }
}

enum class Presence { Required, Optional };

// Reads the entry `name` of `zip` through `parse`, or says why it could not. An optional entry
// that is missing sets `missing` and is no failure.
Expected<void, QString> readEntry(unzFile zip, const QString& name, qint64 limit,
                                  const std::function<void(EntryReader&)>& parse,
                                  Presence presence = Presence::Required, bool* missing = nullptr)
{
    // Names inside the package are compared without case, as its format has it.
    constexpr int anyCase = 2;
    if (unzLocateFile(zip, name.toUtf8().constData(), anyCase) != UNZ_OK) {
        if (presence == Presence::Optional) {
            *missing = true;
            return {};
        }
        return Failure{QStringLiteral("表格文件中缺少 %1").arg(name)};
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return Failure{damaged};
    if ((info.flag & 1) != 0)
        return Failure{QStringLiteral("表格文件中的 %1 已加密，无法读取").arg(name)};
    // minizip hands out the raw bytes of a method it cannot unpack, which then read as no XML.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return Failure{QStringLiteral("表格文件中的 %1 采用了不支持的压缩方式（%2），"
                                      "请在 Excel 中打开后另存为 xlsx 再导入")
                           .arg(name, methodName(info.compression_method))};
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return Failure{damaged};
    LimitedEntry stream(zip, limit);
    EntryReader reader(&stream);
    parse(reader);
    QString failure;
    if (stream.overLimit())
        failure =
            QStringLiteral("表格文件中的 %1 解压后大于 %2 MB").arg(name).arg(limit / (1024 * 1024));
    else if (stream.failed())
        failure = damaged;
    else if (const QString reason = reader.reason(); !reason.isEmpty())
        failure = QStringLiteral("表格文件中的 %1 %2").arg(name, reason);
    // An entry whose checksum does not match shows it only once read to its end; one left
    // unread to its end is not checked.
    const bool checksumFailed = unzCloseCurrentFile(zip) != UNZ_OK;
    if (failure.isEmpty() && checksumFailed)
        failure = damaged;
    if (!failure.isEmpty())
        return Failure{failure};
    return {};
}

struct Relationship {
    QString type;
    QString target;
};

// The entry a relationship of the entry `from` leads to, as a name inside the zip.
QString resolveTarget(const QString& from, QStringView target)
{
    if (target.startsWith(u'/'))
        return QDir::cleanPath(target.mid(1).toString());
    const qsizetype slash = from.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : from.left(slash + 1);
    return QDir::cleanPath(folder + target.toString());
}

// The relationships of the entry `from` (an empty name for the package's own).
Expected<void, QString> readRelationships(unzFile zip, const QString& from,
                                          QHash<QString, Relationship>& into, Presence presence,
                                          bool* missing = nullptr)
{
    const qsizetype slash = from.lastIndexOf(u'/');
    const QString name = from.left(slash + 1) + QStringLiteral("_rels/") + from.mid(slash + 1) +
                         QStringLiteral(".rels");
    return readEntry(
        zip, name, indexEntrySizeLimit,
        [&](EntryReader& xml) {
            while (xml.next()) {
                if (!xml.isStart(u"Relationship") ||
                    xml.attribute(QLatin1StringView("TargetMode")) == u"External")
                    continue;
                into.insert(xml.attribute(QLatin1StringView("Id")).toString(),
                            {xml.attribute(QLatin1StringView("Type")).toString(),
                             resolveTarget(from, xml.attribute(QLatin1StringView("Target")))});
            }
        },
        presence, missing);
}

// The shared strings as one text and a span each, so a million of them cost no million strings.
struct SharedStrings {
    QString text;
    QList<TextFile::LineSpan> spans;
};

Expected<void, QString> readSharedStrings(unzFile zip, const QString& name, SharedStrings& strings)
{
    return readEntry(zip, name, entrySizeLimit, [&](EntryReader& xml) {
        bool inItem = false;
        bool collecting = false;
        int phonetic = 0; // the reading aid of East Asian text does not belong to the string
        qsizetype start = 0;
        while (xml.next()) {
            if (xml.isStart(u"si")) {
                inItem = true;
                start = strings.text.size();
            } else if (xml.isStart(u"rPh")) {
                ++phonetic;
            } else if (xml.isEnd(u"rPh")) {
                --phonetic;
            } else if (xml.isStart(u"t")) {
                collecting = inItem && phonetic == 0;
            } else if (xml.isEnd(u"t")) {
                collecting = false;
            } else if (xml.isEnd(u"si") && inItem) {
                inItem = false;
                if (strings.spans.size() == sharedStringCountLimit) {
                    xml.fail(QStringLiteral("共享字符串超过 %1 个").arg(sharedStringCountLimit));
                    return;
                }
                strings.spans.append({start, strings.text.size() - start});
            } else if (collecting && xml.isText() &&
                       !xml.appendText(
                           strings.text, sharedStringTextLimit,
                           QStringLiteral("共享字符串超过 %1 个字符").arg(sharedStringTextLimit))) {
                return;
            }
        }
    });
}

// Where a cell reference points: "C7" is column 2 of row 7.
struct CellPlace {
    int column;
    qsizetype row;
};

// The place of a cell reference; nothing when it is no reference.
std::optional<CellPlace> placeOf(QStringView reference)
{
    int column = 0;
    qsizetype at = 0;
    for (; at < reference.size() && reference[at].isLetter() && reference[at].unicode() < 0x80;
         ++at) {
        if (at == 3)
            return std::nullopt;
        column = column * 26 + (reference[at].toUpper().unicode() - u'A' + 1);
    }
    if (at == 0 || at == reference.size())
        return std::nullopt;
    qsizetype row = 0;
    for (qsizetype i = at; i < reference.size(); ++i) {
        if (reference[i] < u'0' || reference[i] > u'9')
            return std::nullopt;
        // Far past a sheet's last row; the row only names a place to the user.
        row = std::min<qsizetype>(row * 10 + (reference[i].unicode() - u'0'), 1LL << 40);
    }
    return CellPlace{column - 1, row};
}

// Hands the cells of the sheet entry `name` to `sink`, each as the text it shows.
Expected<void, QString> walkSheet(unzFile zip, const QString& name, const SharedStrings& shared,
                                  const NumberColumn::CellSink& sink)
{
    return readEntry(zip, name, entrySizeLimit, [&](EntryReader& xml) {
        bool inCell = false;
        bool collecting = false;
        bool inInline = false;
        int phonetic = 0;
        int column = 0;
        int nextColumn = 0;
        qsizetype row = 0;
        qsizetype rowShown = 0; // the row a user finds the cell in
        QString type;
        QString value;
        const QString tooLong = QStringLiteral("中有单元格超过 %1 个字符").arg(cellTextLimit);
        while (xml.next()) {
            if (xml.isStart(u"row")) {
                nextColumn = 0;
                bool numbered = false;
                const qsizetype given = xml.attribute(QLatin1StringView("r")).toLongLong(&numbered);
                row = numbered ? given : row + 1;
            } else if (xml.isStart(u"c")) {
                const QStringView reference = xml.attribute(QLatin1StringView("r"));
                const std::optional<CellPlace> at = reference.isEmpty()
                                                        ? std::optional(CellPlace{nextColumn, row})
                                                        : placeOf(reference);
                if (!at) {
                    xml.fail(QStringLiteral("中有无效的单元格位置（%1）")
                                 .arg(reference.left(16).toString()));
                    return;
                }
                inCell = true;
                column = at->column;
                rowShown = at->row;
                type = xml.attribute(QLatin1StringView("t")).toString();
                value.clear();
            } else if (inCell && xml.isStart(u"v")) {
                collecting = true;
            } else if (inCell && xml.isStart(u"is")) {
                inInline = true;
            } else if (xml.isStart(u"rPh")) {
                ++phonetic;
            } else if (xml.isEnd(u"rPh")) {
                --phonetic;
            } else if (inInline && xml.isStart(u"t")) {
                collecting = phonetic == 0;
            } else if (xml.isEnd(u"v") || xml.isEnd(u"t")) {
                collecting = false;
            } else if (xml.isEnd(u"is")) {
                inInline = false;
            } else if (inCell && xml.isEnd(u"c")) {
                inCell = false;
                nextColumn = std::min(column + 1, NumberColumn::columnLimit);
                if (type == u"s") {
                    bool ok = false;
                    const qsizetype index = value.trimmed().toLongLong(&ok);
                    if (!ok || index < 0 || index >= shared.spans.size()) {
                        xml.fail(
                            QStringLiteral("引用了不存在的共享字符串（%1）").arg(value.left(16)));
                        return;
                    }
                    const TextFile::LineSpan span = shared.spans[index];
                    if (!sink(rowShown, column,
                              QStringView(shared.text).sliced(span.start, span.length)))
                        return;
                } else if (!sink(rowShown, column,
                                 type.isEmpty() || type == u"n" ? NumberColumn::exactDecimal(value)
                                                                : value)) {
                    return;
                }
            } else if (collecting && xml.isText() &&
                       !xml.appendText(value, cellTextLimit, tooLong)) {
                return;
            }
        }
    });
}

bool endsWithType(const QString& type, QStringView kind)
{
    return type.endsWith(u'/' + kind.toString());
}

// Why bytes that are no zip are no workbook: what people rename to .xlsx, or send instead of
// one, by the bytes it starts with.
QString whatItIs(const QByteArray& bytes)
{
    static const std::pair<QByteArrayView, const char*> archives[] = {
        {"BZh", "bzip2"},
        {"\x1F\x8B", "gzip"},
        {"\xFD\x37zXZ", "xz"}, // \x37 is '7'
        {"7z\xBC\xAF\x27\x1C", "7z"},
        {"Rar!\x1A\x07", "RAR"},
    };
    for (const auto& [magic, name] : archives)
        if (bytes.startsWith(magic))
            return QStringLiteral("文件是 %1 压缩文件，不是 Excel 工作簿")
                .arg(QLatin1StringView(name));
    // An OLE compound file: Excel keeps a workbook with a password to open in one, as
    // "EncryptedPackage"; one holding a "Workbook" (or older "Book") stream is an .xls.
    if (bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        const auto named = [&bytes](QStringView name) {
            return bytes.contains(
                QByteArrayView(reinterpret_cast<const char*>(name.utf16()), name.size() * 2));
        };
        if (named(u"EncryptedPackage"))
            return QStringLiteral("工作簿设有密码（已加密），请在 Excel 中取消密码后另存再导入");
        if (named(u"Workbook") || named(u"Book"))
            return QStringLiteral(
                "文件是旧版 Excel 工作簿（.xls），请在 Excel 中另存为 xlsx 再导入");
        return QStringLiteral("文件是旧版 Office 文档，不是 xlsx 格式的电子表格");
    }
    return QStringLiteral("文件不是 xlsx 格式的电子表格");
}

} // namespace

TextFile::ReadResult numbersOf(const QByteArray& bytes)
{
    MemoryZip memory{&bytes};
    zlib_filefunc64_def functions{openMemory, readMemory,  writeMemory, tellMemory,
                                  seekMemory, closeMemory, memoryError, nullptr};
    Zip opened;
    opened.file = unzOpen2_64(&memory, &functions);
    if (!opened.file)
        return Failure{whatItIs(bytes)};
    const unzFile zip = opened.file;

    // The package names its workbook; one that does not is taken at the usual place.
    QHash<QString, Relationship> package;
    bool noPackageIndex = false;
    if (const Expected<void, QString> read =
            readRelationships(zip, QString(), package, Presence::Optional, &noPackageIndex);
        !read)
        return Failure{read.reason()};
    QString workbook = QStringLiteral("xl/workbook.xml");
    for (const Relationship& relationship : std::as_const(package))
        if (endsWithType(relationship.type, u"officeDocument"))
            workbook = relationship.target;

    QString firstSheetId;
    bool noWorkbook = false;
    if (const Expected<void, QString> read = readEntry(
            zip, workbook, indexEntrySizeLimit,
            [&](EntryReader& xml) {
                // The first sheet in the workbook's list is the first tab a user sees.
                while (xml.next())
                    if (xml.isStart(u"sheet")) {
                        firstSheetId = xml.relationshipId().toString();
                        return;
                    }
            },
            Presence::Optional, &noWorkbook);
        !read)
        return Failure{read.reason()};
    if (noWorkbook)
        return Failure{
            QStringLiteral("文件不是 xlsx 格式的电子表格（缺少工作簿 %1）").arg(workbook)};
    if (firstSheetId.isEmpty())
        return Failure{QStringLiteral("工作簿中没有工作表")};

    QHash<QString, Relationship> related;
    if (const Expected<void, QString> read =
            readRelationships(zip, workbook, related, Presence::Required);
        !read)
        return Failure{read.reason()};
    const auto sheet = related.constFind(firstSheetId);
    if (sheet == related.cend())
        return Failure{QStringLiteral("工作簿中找不到第一个工作表")};
    if (!endsWithType(sheet->type, u"worksheet"))
        return Failure{QStringLiteral("第一个工作表不是数据表（可能是图表）")};

    SharedStrings shared;
    for (const Relationship& relationship : std::as_const(related))
        if (endsWithType(relationship.type, u"sharedStrings")) {
            if (const Expected<void, QString> read =
                    readSharedStrings(zip, relationship.target, shared);
                !read)
                return Failure{read.reason()};
            break;
        }

    const QString sheetEntry = sheet->target;
    return NumberColumn::take(
        [&](const NumberColumn::CellSink& sink) {
            return walkSheet(zip, sheetEntry, shared, sink);
        },
        {entryCountLimit, entryTextLimit});
}

TextFile::ReadResult readNumbers(const QString& path)
{
    const Expected<QByteArray, QString> bytes = TextFile::readBytes(path);
    if (!bytes)
        return Failure{bytes.reason()};
    return numbersOf(*bytes);
}

} // namespace XlsxFile
