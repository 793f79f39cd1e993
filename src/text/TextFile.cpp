// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFile.h"

#include "Gbk.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace TextFile {

namespace {

// Pipes, devices and sockets: reading one may never end, writing over one replaces it.
const QString notRegularFile = QStringLiteral("所选的不是普通文件");

} // namespace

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

ReadResult readGbkLines(const QString& path)
{
    ReadResult result;
    const QFileInfo info(path);
    const Stamp before = stampOf(path);
    if (!before.exists) {
        result.error = QStringLiteral("文件不存在");
        return result;
    }
    if (info.isDir()) {
        result.error = QStringLiteral("所选的是文件夹");
        return result;
    }
    if (!info.isFile()) {
        result.error = notRegularFile;
        return result;
    }
    if (before.size > readSizeLimit) {
        result.error = QStringLiteral("文件大于 %1 MB").arg(readSizeLimit / (1024 * 1024));
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = info.isReadable() ? QStringLiteral("读取文件出错（%1）").arg(file.errorString())
                                         : QStringLiteral("没有读取该文件的权限");
        return result;
    }
    // One byte past the size seen: a file that grew shows it without being read on for ever.
    const QByteArray bytes = file.read(before.size + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("读取文件出错（%1）").arg(file.errorString());
        return result;
    }
    if (bytes.size() != before.size || stampOf(path) != before) {
        result.error = QStringLiteral("文件在读取时被修改");
        return result;
    }
    if (!Gbk::isWellFormed(bytes)) {
        result.error = bytes.contains('\0') ? QStringLiteral("文件不是文本文件")
                                            : QStringLiteral("文件不是 GBK 编码的文本");
        return result;
    }
    result.text = Gbk::decode(bytes);
    if (result.text.isNull()) {
        result.error = QStringLiteral("文件内容无法转换");
        return result;
    }
    result.lines = lineSpans(result.text);
    return result;
}

namespace {

// Why a save to `path` is refused before anything is written, or an empty text.
QString refusalOf(const QFileInfo& target)
{
    if (target.isDir())
        return QStringLiteral("所选的是文件夹");
    if (!target.dir().exists())
        return QStringLiteral("文件夹不存在");
    if (target.exists() && !target.isFile())
        return notRegularFile;
    if (target.exists() && !target.isWritable())
        return QStringLiteral("文件为只读");
    return {};
}

} // namespace

QString saveWhole(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    if (const QString refusal = refusalOf(target); !refusal.isEmpty())
        return refusal;

    QSaveFile file(path);
    // In a folder we may not write to, an existing file we may write is written in place.
    file.setDirectWriteFallback(true);
    // Unbuffered, so a short write (full disk, size limit) is seen here and not lost in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (!QFileInfo(target.absolutePath()).isWritable())
            return QStringLiteral("没有写入该文件夹的权限");
        return QStringLiteral("无法创建文件（%1）").arg(file.errorString());
    }
    if (file.write(bytes) != bytes.size() || file.size() != bytes.size()) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("磁盘已满或文件过大");
        file.cancelWriting();
        return QStringLiteral("写入文件出错（%1）").arg(reason);
    }
    if (!file.commit())
        return QStringLiteral("写入文件出错（%1）").arg(file.errorString());
    return {};
}

QString saveThrough(const QString& path, const std::function<QString(const QString&)>& write)
{
    const QFileInfo target(path);
    if (const QString refusal = refusalOf(target); !refusal.isEmpty())
        return refusal;

    // The temporary file only reserves a name beside the target; the writer opens it anew.
    QTemporaryFile reserved(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                            QStringLiteral(".XXXXXX"));
    if (!reserved.open()) {
        if (!QFileInfo(target.absolutePath()).isWritable())
            return QStringLiteral("没有写入该文件夹的权限");
        return QStringLiteral("无法创建文件（%1）").arg(reserved.errorString());
    }
    reserved.close();
    const QString temporary = reserved.fileName();
    if (const QString failure = write(temporary); !failure.isEmpty())
        return QStringLiteral("写入文件出错（%1）").arg(failure);
    // A plain file gets the mode a new file of the user's would have, not the private one
    // of a temporary file.
    const QByteArray from = QFile::encodeName(temporary);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(from.constData(), 0666 & ~mask);
    if (::rename(from.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return QStringLiteral("写入文件出错（%1）").arg(reason);
    }
    reserved.setAutoRemove(false);
    return {};
}

} // namespace TextFile
