// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFile.h"

#include "Gbk.h"
#include "GuardedFile.h"
#include "JsonText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace TextFile {

namespace {

// Pipes, devices and sockets: reading one may never end, writing over one replaces it.
const QString notRegularFile = QStringLiteral("所选的不是普通文件");
const QString notText = QStringLiteral("文件不是文本文件");

// `bytes` decoded, or nothing when they are not well-formed in `encoding`; a lone surrogate
// counts as not well-formed, whatever the UTF-16 decoder lets through (UTF-8's refuses one).
std::optional<QString> decodeStrictly(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (encoding == QStringConverter::Utf8)
        return text;
    const auto* data = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (QChar::isHighSurrogate(data[i]) && i + 1 < text.size() &&
            QChar::isLowSurrogate(data[i + 1])) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(data[i]))
            return std::nullopt;
    }
    return text;
}

// The first byte at or after `at` that is not ASCII, eight bytes at a time: number files are
// mostly digits.
qsizetype skipAscii(QByteArrayView bytes, qsizetype at)
{
    while (at + 8 <= bytes.size()) {
        quint64 word;
        std::memcpy(&word, bytes.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
        at += 8;
    }
    while (at < bytes.size() && !(bytes[at] & 0x80))
        ++at;
    return at;
}

// Whether bytes from the first that is not ASCII may be UTF-8, by a look at a few thousand of
// them: GBK fails UTF-8 within its first Chinese character or two, and is not decoded twice.
bool mayBeUtf8(QByteArrayView bytes, qsizetype firstNonAscii)
{
    // Up to an ASCII byte, which no character of several bytes holds.
    qsizetype end = std::min(firstNonAscii + 4096, bytes.size());
    while (end < bytes.size() && (bytes[end] & 0x80))
        ++end;
    return bytes.sliced(firstNonAscii, end - firstNonAscii).isValidUtf8();
}

// Characters beyond ASCII that the likeness of a reading looks at: a file's first ones tell
// its encoding as well as all of them would, and a large file is not read twice more.
constexpr qsizetype likenessSample = 64 * 1024;

// The GBK reading: GB2312's first level (lead bytes B0-D7), its 3,755 most used characters,
// count for it; GBK's extensions and user-defined rows, which UTF-8 read as GBK gives for most
// pairs and Chinese text rarely holds, count against it. Symbols and the second level count
// for neither.
qsizetype gbkLikeness(QByteArrayView bytes)
{
    qsizetype score = 0;
    qsizetype seen = 0;
    for (qsizetype i = skipAscii(bytes, 0); i < bytes.size() && seen < likenessSample;
         i = skipAscii(bytes, i), ++seen) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0x80 || i + 1 == bytes.size()) {
            ++i;
            continue;
        }
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        i += 2;
        if (trail < 0xA1)
            --score;
        else if (lead >= 0xB0 && lead <= 0xD7)
            ++score;
        else if (!(lead >= 0xA1 && lead <= 0xA9) && !(lead >= 0xD8 && lead <= 0xF7))
            --score;
    }
    return score;
}

// The UTF-8 reading: Han characters count for it, as GBK read as UTF-8 seldom gives one;
// letters beyond ASCII (Latin-1 and on: IPA, Greek, Cyrillic, Hebrew ...), C1 controls,
// arrows, box drawing and other symbols, Yi, Hangul and private use count against it, as a
// Chinese number list holds none of them beside its digits.
qsizetype utf8Likeness(QByteArrayView bytes)
{
    qsizetype score = 0;
    qsizetype seen = 0;
    for (qsizetype i = skipAscii(bytes, 0); i < bytes.size() && seen < likenessSample;
         i = skipAscii(bytes, i), ++seen) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto next = [&](qsizetype k) { return char32_t(bytes[i + k] & 0x3F); };
        if (lead < 0xE0 && i + 1 < bytes.size()) {
            const char32_t unit = char32_t(lead & 0x1F) << 6 | next(1);
            i += 2;
            if (unit < 0xA0 || unit >= 0xC0)
                --score;
        } else if (lead < 0xF0 && i + 2 < bytes.size()) {
            const char32_t unit = char32_t(lead & 0x0F) << 12 | next(1) << 6 | next(2);
            i += 3;
            if (unit >= 0x4E00 && unit <= 0x9FFF)
                ++score;
            else if ((unit >= 0x2190 && unit <= 0x2BFF) || (unit >= 0xA000 && unit <= 0xF8FF))
                --score;
        } else {
            i += 4;
        }
    }
    return score;
}

} // namespace

bool readsBetterAsGbk(QByteArrayView bytes)
{
    // A tie goes to UTF-8: UTF-8 Chinese pairs up into well-formed GBK far more often than GBK
    // Chinese forms valid UTF-8.
    return gbkLikeness(bytes) > utf8Likeness(bytes);
}

// The file's text by its byte order mark, else as UTF-8 or GBK; or why it is none of these.
// Plain ASCII reads the same either way, and goes through GBK.
Expected<QString, QString> decodeText(QByteArrayView bytes)
{
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        const std::optional<QString> utf8 = decodeStrictly(QStringConverter::Utf8, bytes.sliced(3));
        if (!utf8)
            return Failure{QStringLiteral("文件不是有效的 UTF-8 文本")};
        text = *utf8;
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const auto encoding =
            bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        const std::optional<QString> utf16 =
            bytes.size() % 2 == 0 ? decodeStrictly(encoding, bytes.sliced(2)) : std::nullopt;
        if (!utf16)
            return Failure{QStringLiteral("文件不是有效的 UTF-16 文本")};
        text = *utf16;
    } else if (bytes.contains('\0')) {
        return Failure{notText};
    } else {
        const qsizetype firstNonAscii = skipAscii(bytes, 0);
        std::optional<QString> utf8;
        if (firstNonAscii < bytes.size() && mayBeUtf8(bytes, firstNonAscii))
            utf8 = decodeStrictly(QStringConverter::Utf8, bytes);
        // GBK's check only where its reading may be taken: UTF-8 is seldom looked at twice.
        const bool utf8Wins = utf8 && !readsBetterAsGbk(bytes);
        const bool gbk = !utf8Wins && Gbk::isWellFormed(bytes);
        if (utf8 && !gbk) {
            text = *utf8;
        } else if (gbk) {
            text = Gbk::decode(bytes);
            if (text.isNull())
                return Failure{QStringLiteral("文件内容无法转换")};
        } else {
            return Failure{QStringLiteral("文件不是 GBK 或 UTF-8 编码的文本")};
        }
    }
    if (text.contains(QChar(u'\0')))
        return Failure{notText};
    return text;
}

namespace {

// Line breaks and tabs, which entryText turns into a blank.
bool isBreak(char16_t c)
{
    return (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whether entryText changes the character: a control character (C0, DEL, C1), a line or
// paragraph separator, U+FFFE, U+FFFF, a surrogate (a pair is kept; telling takes a second look).
bool mayNeedCleaning(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c >= 0xFFFE ||
           QChar::isSurrogate(c);
}

// The lines of `text`, at most `countLimit` of them (nothing past it, and `overLimit` set);
// `unclean` tells whether a line holds a character entryText may change.
QList<LineSpan> scanLines(QStringView text, qsizetype countLimit, bool* overLimit, bool* unclean)
{
    QList<LineSpan> lines;
    qsizetype start = 0;
    bool odd = false;
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t ch = data[i];
        // Printable ASCII, what number files are made of, in one comparison.
        if (char16_t(ch - 0x20) < 0x5F)
            continue;
        // Decoded text holds surrogates only in pairs.
        if (ch >= 0xA0) {
            odd |= ch == 0x2028 || ch == 0x2029 || ch >= 0xFFFE;
            continue;
        }
        if (ch != u'\r' && ch != u'\n') {
            odd = true;
            continue;
        }
        if (lines.size() == countLimit) {
            *overLimit = true;
            return lines;
        }
        lines.append({start, i - start});
        if (ch == u'\r' && i + 1 < size && data[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size) {
        if (lines.size() == countLimit) {
            *overLimit = true;
            return lines;
        }
        lines.append({start, size - start});
    }
    *unclean = odd;
    return lines;
}

} // namespace

QList<LineSpan> lineSpans(QStringView text)
{
    bool overLimit = false;
    bool unclean = false;
    return scanLines(text, std::numeric_limits<qsizetype>::max(), &overLimit, &unclean);
}

QStringList splitLines(QStringView text)
{
    QStringList lines;
    for (const LineSpan& line : lineSpans(text))
        lines.append(text.sliced(line.start, line.length).toString());
    return lines;
}

bool needsCleaning(QStringView text)
{
    const char16_t* data = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!mayNeedCleaning(data[i]))
            continue;
        if (QChar::isHighSurrogate(data[i]) && i + 1 < text.size() &&
            QChar::isLowSurrogate(data[i + 1])) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

QString entryText(QStringView text)
{
    QString spaced;
    spaced.reserve(text.size());
    bool inBreak = false;
    for (const QChar ch : text) {
        const bool isBreakNow = isBreak(ch.unicode());
        if (!isBreakNow)
            spaced.append(ch);
        else if (!inBreak)
            spaced.append(u' ');
        inBreak = isBreakNow;
    }
    return JsonText::cellText(spaced);
}

Stamp stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified()};
}

namespace {

// The name as the system takes it.
std::string systemName(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString readRefusal(const GuardedFile::Problem& problem)
{
    using enum GuardedFile::Refusal;
    switch (problem.refusal) {
    case Missing:
        return QStringLiteral("文件不存在");
    case NoPermission:
        return QStringLiteral("没有读取该文件的权限");
    case Folder:
        return QStringLiteral("所选的是文件夹");
    case NotRegular:
        return notRegularFile;
    case TooLarge:
        return QStringLiteral("文件大于 %1 MB").arg(readSizeLimit / (1024 * 1024));
    case Changed:
        return QStringLiteral("文件在读取时被修改");
    case SystemError:
        break;
    }
    return QStringLiteral("读取文件出错（%1）").arg(systemError(problem.error));
}

} // namespace

Expected<QByteArray, QString> readBytes(const QString& path, const std::function<void()>& afterRead)
{
    Expected<QByteArray, GuardedFile::Problem> bytes =
        GuardedFile::readWhole<QByteArray>(systemName(path), readSizeLimit, afterRead);
    if (!bytes)
        return Failure{readRefusal(bytes.reason())};
    return std::move(*bytes);
}

ReadResult readGbkLines(const QString& path, const std::function<void()>& afterRead)
{
    const Expected<QByteArray, QString> bytes = readBytes(path, afterRead);
    if (!bytes)
        return Failure{bytes.reason()};
    return linesOf(*bytes);
}

ReadResult linesOf(QByteArrayView bytes, qsizetype maxLines, bool* tooMany)
{
    Expected<QString, QString> text = decodeText(bytes);
    if (!text)
        return Failure{text.reason()};
    TextLines read{std::move(*text), {}};
    bool overLimit = false;
    bool unclean = false;
    read.lines = scanLines(read.text, maxLines, &overLimit, &unclean);
    if (overLimit) {
        if (tooMany)
            *tooMany = true;
        return Failure{QStringLiteral("文件超过 %1 行，超出导入的上限").arg(maxLines)};
    }
    // Rare, so the common file pays one comparison per character; a line only ever shrinks,
    // and is cleaned where it lies.
    if (unclean)
        for (LineSpan& line : read.lines)
            if (const QStringView was = QStringView(read.text).sliced(line.start, line.length);
                needsCleaning(was)) {
                const QString clean = entryText(was);
                std::copy(clean.cbegin(), clean.cend(), read.text.begin() + line.start);
                line.length = clean.size();
            }
    // A long line stays whole, as the user wrote it: a text file cannot expand, so its size
    // limit bounds the text; the list shows such an entry cut short.
    return read;
}

namespace {

// Whether a save may write to `target`, or why it is refused before anything is written.
Expected<void, QString> mayWrite(const QFileInfo& target)
{
    if (target.isDir())
        return Failure{QStringLiteral("所选的是文件夹")};
    if (!target.dir().exists())
        return Failure{QStringLiteral("文件夹不存在")};
    if (target.exists() && !target.isFile())
        return Failure{notRegularFile};
    if (target.exists() && !target.isWritable())
        return Failure{QStringLiteral("文件为只读")};
    return {};
}

// A chain of links longer than this is taken for a loop, as the system itself does.
constexpr int MaxLinkDepth = 40;
const QString linkLoop = QStringLiteral("符号链接层数过多或形成循环");

// The path at the end of the symbolic links starting at `path`, so a save replaces the file a
// link leads to and the link stays; nothing when the chain does not end.
std::optional<QString> linkTarget(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth <= MaxLinkDepth; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return std::nullopt;
}

// Where a save to `path` writes, at the end of its links, or why it is refused.
Expected<QFileInfo, QString> saveTarget(const QString& path)
{
    const std::optional<QString> resolved = linkTarget(path);
    if (!resolved)
        return Failure{linkLoop};
    const QFileInfo target(*resolved);
    if (const Expected<void, QString> allowed = mayWrite(target); !allowed)
        return Failure{allowed.reason()};
    return target;
}

std::string_view bytesOf(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// The old content kept in memory while a file is overwritten in place is at most this large.
constexpr qint64 inPlaceKeepLimit = 256 * 1024 * 1024;

// Without a temporary file nothing makes the write atomic: the old content is kept in memory
// and written back on any failure, and a save that could not be undone is refused up front.
Expected<void, QString> writeInPlace(const QString& path, const QByteArray& bytes)
{
    Expected<GuardedFile::InPlaceFile, int> file = GuardedFile::InPlaceFile::open(systemName(path));
    if (!file)
        return Failure{QStringLiteral("无法打开文件（%1）").arg(systemError(file.reason()))};
    const Expected<GuardedFile::InPlaceFile::Status, int> old = file->status();
    if (!old)
        return Failure{QStringLiteral("读取文件出错（%1）").arg(systemError(old.reason()))};
    if (!old->regular)
        return Failure{notRegularFile};
    if (old->size > inPlaceKeepLimit)
        return Failure{QStringLiteral("文件夹不可写入，只能直接改写原文件，但原文件大于 "
                                      "%1 MB，无法保证出错时恢复")
                           .arg(inPlaceKeepLimit / (1024 * 1024))};
    const QStorageInfo storage(path);
    if (!storage.isValid() ||
        // A sparse old file holds fewer blocks than its size: only those are reused.
        !inPlaceWriteFits(storage.bytesAvailable(), std::min(old->size, old->allocated),
                          bytes.size()))
        return Failure{QStringLiteral("文件夹不可写入，只能直接改写原文件，但磁盘剩余空间不足")};
    QByteArray kept(qsizetype(old->size), Qt::Uninitialized);
    const Expected<std::int64_t, int> got = file->read(kept.data(), old->size);
    if (!got || *got != old->size)
        return Failure{QStringLiteral("读取原文件出错（%1）")
                           .arg(got ? QStringLiteral("文件被截短") : systemError(got.reason()))};
    const Expected<void, int> written = file->replaceContent(bytesOf(bytes));
    if (written) {
        if (const Expected<void, int> closed = file->close(); !closed)
            return Failure{QStringLiteral("写入文件出错（%1）").arg(systemError(closed.reason()))};
        return {};
    }
    const QString reason = systemError(written.reason());
    if (!file->replaceContent(bytesOf(kept)))
        return Failure{QStringLiteral("写入文件出错（%1），原内容也未能恢复").arg(reason)};
    return Failure{QStringLiteral("写入文件出错（%1）").arg(reason)};
}

using Writer = std::function<Expected<void, QString>(const QString&)>;

// The writer needs a file of its own, which a read-only folder cannot hold: it fills one in the
// system's temporary folder, whose bytes then overwrite `path` in place.
Expected<void, QString> writeThroughInPlace(const QString& path, const Writer& write)
{
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return Failure{QStringLiteral("无法创建临时文件（%1）").arg(scratch.errorString())};
    const QString temporary = scratch.filePath(QFileInfo(path).fileName());
    if (const Expected<void, QString> written = write(temporary); !written)
        return Failure{QStringLiteral("写入文件出错（%1）").arg(written.reason())};
    QFile file(temporary);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("读取临时文件出错（%1）").arg(file.errorString())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("读取临时文件出错（%1）").arg(file.errorString())};
    return writeInPlace(path, bytes);
}

} // namespace

bool inPlaceWriteFits(qint64 available, qint64 oldSize, qint64 newSize)
{
    return available >= std::max<qint64>(newSize - oldSize, 0);
}

Expected<void, QString> saveWhole(const QString& path, const QByteArray& bytes)
{
    const Expected<QFileInfo, QString> target = saveTarget(path);
    if (!target)
        return Failure{target.reason()};
    const QString resolved = target->filePath();

    QSaveFile file(resolved);
    // Unbuffered, so a short write (full disk, size limit) is seen here and not lost in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (!QFileInfo(target->absolutePath()).isWritable()) {
            // A folder we may not write to: an existing file we may write is written in place.
            if (target->exists() && target->isWritable())
                return writeInPlace(resolved, bytes);
            return Failure{QStringLiteral("没有写入该文件夹的权限")};
        }
        return Failure{QStringLiteral("无法创建文件（%1）").arg(file.errorString())};
    }
    if (file.write(bytes) != bytes.size() || file.size() != bytes.size()) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("磁盘已满或文件过大");
        file.cancelWriting();
        return Failure{QStringLiteral("写入文件出错（%1）").arg(reason)};
    }
    if (!file.commit())
        return Failure{QStringLiteral("写入文件出错（%1）").arg(file.errorString())};
    return {};
}

Expected<void, QString>
saveThrough(const QString& path,
            const std::function<Expected<void, QString>(const QString&)>& write)
{
    const Expected<QFileInfo, QString> target = saveTarget(path);
    if (!target)
        return Failure{target.reason()};
    const QString resolved = target->filePath();

    // The temporary file only reserves a name beside the target; the writer opens it anew.
    QTemporaryFile reserved(target->absolutePath() + QStringLiteral("/.") + target->fileName() +
                            QStringLiteral(".XXXXXX"));
    if (!reserved.open()) {
        if (!QFileInfo(target->absolutePath()).isWritable()) {
            if (target->exists() && target->isWritable())
                return writeThroughInPlace(resolved, write);
            return Failure{QStringLiteral("没有写入该文件夹的权限")};
        }
        return Failure{QStringLiteral("无法创建文件（%1）").arg(reserved.errorString())};
    }
    reserved.close();
    const QString temporary = reserved.fileName();
    if (const Expected<void, QString> written = write(temporary); !written)
        return Failure{QStringLiteral("写入文件出错（%1）").arg(written.reason())};
    if (const Expected<void, int> moved =
            GuardedFile::moveIntoPlace(systemName(temporary), systemName(resolved));
        !moved)
        return Failure{QStringLiteral("写入文件出错（%1）").arg(systemError(moved.reason()))};
    reserved.setAutoRemove(false);
    return {};
}

} // namespace TextFile
