// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <cstdlib>

// A field of /proc/self/status, or of another process's (`pid`), in KiB ("VmRSS", "VmHWM"), or
// -1 where it cannot be read.
inline long procStatusKiB(const char* field, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Times iconv converting `from` into `to` between two encodings; a failed run ends the benchmark
// with its message.
inline double iconvMs(const char* bench, const QString& fromCode, const QString& toCode,
                      const QString& from, const QString& to)
{
    QElapsedTimer timer;
    timer.start();
    QProcess iconv;
    iconv.setStandardOutputFile(to);
    iconv.start(QStringLiteral("iconv"),
                {QStringLiteral("-f"), fromCode, QStringLiteral("-t"), toCode, from});
    const bool finished = iconv.waitForFinished(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!finished || iconv.exitStatus() != QProcess::NormalExit || iconv.exitCode() != 0) {
        std::fprintf(stderr, "%s: iconv failed (%s, exit code %d): %s\n", bench,
                     qPrintable(iconv.errorString()), iconv.exitCode(),
                     iconv.readAllStandardError().constData());
        std::exit(1);
    }
    return ms;
}
