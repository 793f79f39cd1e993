// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFile.h"

#include "Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace TextFile {

namespace {

// Read once, from the kernel's status of the process where it says it: the system call that
// reads the mask also sets it, and flipping it to 0 for a moment would let another thread create
// a file open to all. A module loaded later, with threads running, loads this file too.
const mode_t processUmask = [] {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool octal = false;
                const uint mask = line.mid(6).trimmed().toUInt(&octal, 8);
                if (octal)
                    return mode_t(mask);
            }
    // Older kernels do not say it: this runs as the program loads, before its threads.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// Pipes, devices and sockets: reading one may never end, writing over one replaces it.
const QString notRegularFile = QStringLiteral("所选的不是普通文件");
const QString notText = QStringLiteral("文件不是文本文件");

// `bytes` decoded, or nothing when they are not well-formed in `encoding`; a lone surrogate
// counts as not well-formed, whatever the decoder lets through.
std::optional<QString> decodeStrictly(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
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

bool hasNonAscii(QByteArrayView bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char byte) { return byte & 0x80; });
}

} // namespace

// The file's text by its byte order mark, else as UTF-8 or GBK; or why it is none of these.
// A file valid as both goes to UTF-8 when it holds a byte above ASCII: Chinese in UTF-8 pairs
// up into well-formed GBK more often than not, while GBK Chinese rarely forms valid UTF-8
// beyond a word or two. Plain ASCII reads the same either way, and goes through GBK.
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
    } else if (std::optional<QString> utf8;
               hasNonAscii(bytes) && (utf8 = decodeStrictly(QStringConverter::Utf8, bytes))) {
        text = *utf8;
    } else if (Gbk::isWellFormed(bytes)) {
        text = Gbk::decode(bytes);
        if (text.isNull())
            return Failure{QStringLiteral("文件内容无法转换")};
    } else {
        return Failure{QStringLiteral("文件不是 GBK 或 UTF-8 编码的文本")};
    }
    if (text.contains(QChar(u'\0')))
        return Failure{notText};
    return text;
}

QList<LineSpan> lineSpans(QStringView text)
{
    QList<LineSpan> lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t ch = data[i];
        if (ch != u'\r' && ch != u'\n')
            continue;
        lines.append({start, i - start});
        if (ch == u'\r' && i + 1 < size && data[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append({start, size - start});
    return lines;
}

QStringList splitLines(QStringView text)
{
    QStringList lines;
    for (const LineSpan& line : lineSpans(text))
        lines.append(text.sliced(line.start, line.length).toString());
    return lines;
}

Stamp stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified()};
}

Expected<QByteArray, QString> readBytes(const QString& path, const std::function<void()>& afterRead)
{
    const QFileInfo info(path);
    const Stamp before = stampOf(path);
    if (!before.exists)
        return Failure{QStringLiteral("文件不存在")};
    if (info.isDir())
        return Failure{QStringLiteral("所选的是文件夹")};
    if (!info.isFile())
        return Failure{notRegularFile};
    if (before.size > readSizeLimit)
        return Failure{QStringLiteral("文件大于 %1 MB").arg(readSizeLimit / (1024 * 1024))};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{info.isReadable()
                           ? QStringLiteral("读取文件出错（%1）").arg(file.errorString())
                           : QStringLiteral("没有读取该文件的权限")};
    // One byte past the size seen: a file that grew shows it without being read on for ever.
    const QByteArray bytes = file.read(before.size + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("读取文件出错（%1）").arg(file.errorString())};
    if (afterRead)
        afterRead();
    if (bytes.size() != before.size || stampOf(path) != before)
        return Failure{QStringLiteral("文件在读取时被修改")};
    return bytes;
}

ReadResult readGbkLines(const QString& path, const std::function<void()>& afterRead)
{
    const Expected<QByteArray, QString> bytes = readBytes(path, afterRead);
    if (!bytes)
        return Failure{bytes.reason()};
    Expected<QString, QString> text = decodeText(*bytes);
    if (!text)
        return Failure{text.reason()};
    TextLines read{std::move(*text), {}};
    read.lines = lineSpans(read.text);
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

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAllAt(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

// Puts `bytes` as the whole content of `fd`'s file and makes it reach the disk.
bool replaceContent(int fd, const QByteArray& bytes)
{
    return writeAllAt(fd, bytes) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0;
}

// The old content kept in memory while a file is overwritten in place is at most this large.
constexpr qint64 inPlaceKeepLimit = 256 * 1024 * 1024;

// Without a temporary file nothing makes the write atomic: the old content is kept in memory
// and written back on any failure, and a save that could not be undone is refused up front.
Expected<void, QString> writeInPlace(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Failure{QStringLiteral("无法打开文件（%1）").arg(systemError(errno))};
    const auto closeAndSay = [fd](const QString& said) {
        ::close(fd);
        return Failure{said};
    };
    struct stat old {};
    if (::fstat(fd, &old) != 0)
        return closeAndSay(QStringLiteral("读取文件出错（%1）").arg(systemError(errno)));
    if (!S_ISREG(old.st_mode))
        return closeAndSay(notRegularFile);
    if (old.st_size > inPlaceKeepLimit)
        return closeAndSay(QStringLiteral("文件夹不可写入，只能直接改写原文件，但原文件大于 "
                                          "%1 MB，无法保证出错时恢复")
                               .arg(inPlaceKeepLimit / (1024 * 1024)));
    const QStorageInfo storage(path);
    if (!storage.isValid() ||
        !inPlaceWriteFits(storage.bytesAvailable(), old.st_size, bytes.size()))
        return closeAndSay(
            QStringLiteral("文件夹不可写入，只能直接改写原文件，但磁盘剩余空间不足"));
    QByteArray kept(qsizetype(old.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < kept.size()) {
        const ssize_t read = ::pread(fd, kept.data() + got, size_t(kept.size() - got), off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return closeAndSay(
                QStringLiteral("读取原文件出错（%1）")
                    .arg(read == 0 ? QStringLiteral("文件被截短") : systemError(errno)));
        got += read;
    }
    if (replaceContent(fd, bytes)) {
        if (::close(fd) != 0)
            return Failure{QStringLiteral("写入文件出错（%1）").arg(systemError(errno))};
        return {};
    }
    const QString reason = systemError(errno);
    if (!replaceContent(fd, kept))
        return closeAndSay(QStringLiteral("写入文件出错（%1），原内容也未能恢复").arg(reason));
    return closeAndSay(QStringLiteral("写入文件出错（%1）").arg(reason));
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
    // A plain file gets the mode a new file of the user's would have, not the private one
    // of a temporary file.
    const QByteArray from = QFile::encodeName(temporary);
    ::chmod(from.constData(), 0666 & ~processUmask);
    if (::rename(from.constData(), QFile::encodeName(resolved).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return Failure{QStringLiteral("写入文件出错（%1）").arg(reason)};
    }
    reserved.setAutoRemove(false);
    return {};
}

} // namespace TextFile
