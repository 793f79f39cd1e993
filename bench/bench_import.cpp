// SPDX-License-Identifier: GPL-3.0-or-later
// Imports a generated 1,000,000-line GBK number file through the real "导入号码" command and
// compares the time with iconv decoding the same file, measured in the same run. Both results
// are checked against the lines the file was made of.
#include "app/Form1.h"
#include "numbers/NumberList.h"
#include "numbers/NumberListBox.h"
#include "support/ScriptedPlatform.h"
#include "text/Gbk.h"

#include "BenchProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

struct NumberFile {
    QByteArray gbk;  // the file's bytes
    QByteArray utf8; // the same lines in UTF-8: what any decoder must make of them
};

NumberFile numberFile(int lines)
{
    QRandomGenerator random(42);
    NumberFile file;
    file.gbk.reserve(qsizetype(lines) * 13);
    file.utf8.reserve(qsizetype(lines) * 13);
    const QString note = QStringLiteral("备注");
    const QByteArray noteGbk = Gbk::encode(note);
    for (int i = 0; i < lines; ++i) {
        if (i % 1000 == 999) {
            file.gbk += noteGbk + "\r\n"; // some Chinese, so the decoder does real GBK work
            file.utf8 += note.toUtf8() + "\r\n";
        } else {
            const QByteArray number =
                QByteArray::number(13000000000LL + random.bounded(1000000000)) + "\r\n";
            file.gbk += number;
            file.utf8 += number;
        }
    }
    return file;
}

// The first of the list's entries that is not the expected line, or -1; entry by entry, so
// checking a million entries holds no second copy of them.
int firstWrongEntry(const NumberListBox& list, const QByteArray& utf8, QString* expected)
{
    qsizetype start = 0;
    for (int row = 0; row < list.count(); ++row) {
        const qsizetype end = utf8.indexOf("\r\n", start);
        *expected = QString::fromUtf8(utf8.mid(start, end - start));
        if (end < 0 || list.entry(row) != *expected)
            return row;
        start = end + 2;
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("numbers.txt"));
    const QString iconvPath = dir.filePath(QStringLiteral("iconv-utf8.txt"));
    const NumberFile numbers = numberFile(lines);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(numbers.gbk) != numbers.gbk.size()) {
            std::fprintf(stderr, "bench_import: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    ScriptedPlatform platform;
    Form1 window(platform, {});
    window.show();
    // Ready at once, as after a passed update check; the check itself would call init again.
    window.findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
    window.init();
    QApplication::processEvents();
    auto* list = window.findChild<NumberListBox*>(QStringLiteral("List1"));
    const long rssBefore = procStatusKiB("VmHWM");

    platform.fileAnswers.push_back(path);
    QElapsedTimer timer;
    timer.start();
    // The file repeats some numbers: the status bar tells how many once they are counted, after
    // the list is in.
    QElapsedTimer sinceClick;
    sinceClick.start();
    double listInMs = -1;
    double repeatsToldMs = -1;
    auto* numberList = window.findChild<NumberList*>();
    QObject::connect(numberList, &NumberList::readingChanged, [&](bool reading) {
        if (!reading)
            listInMs = sinceClick.nsecsElapsed() / 1e6;
    });
    QObject::connect(numberList, &NumberList::statusText, [&](const QString& text) {
        if (text.contains(QStringLiteral("重复号码")))
            repeatsToldMs = sinceClick.nsecsElapsed() / 1e6;
    });
    auto* importButton = window.findChild<QPushButton*>(QStringLiteral("Command2"));
    importButton->click();
    // The file is read on another thread; the command is usable again once the list holds it.
    while (!importButton->isEnabled())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double oursMs = timer.nsecsElapsed() / 1e6;
    if (list->count() != lines) {
        const auto* status = window.findChild<QLabel*>(QStringLiteral("s1Panel2"));
        std::fprintf(stderr, "bench_import: list holds %d of %d entries (status: %s)\n",
                     list->count(), lines, status ? qPrintable(status->text()) : "none");
        return 1;
    }

    // Jumping to the end and drawing must not depend on the entry count.
    timer.restart();
    list->setCurrentRow(list->count() - 1);
    list->grab();
    const double scrollMs = timer.nsecsElapsed() / 1e6;
    const long peakKiB =
        procStatusKiB("VmHWM"); // before the checks below, which are not the import's
    while (repeatsToldMs < 0 && sinceClick.nsecsElapsed() < 10'000'000'000LL)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

    QString expected;
    if (const int row = firstWrongEntry(*list, numbers.utf8, &expected); row >= 0) {
        std::fprintf(stderr, "bench_import: list entry %d is \"%s\", expected \"%s\"\n", row,
                     qPrintable(list->entry(row)), qPrintable(expected));
        return 1;
    }

    const double yardstickMs =
        iconvMs("bench_import", QStringLiteral("GBK"), QStringLiteral("UTF-8"), path, iconvPath);
    // A yardstick that decoded something else, or nothing, measures nothing.
    QFile decoded(iconvPath);
    const QByteArray iconvBytes =
        decoded.open(QIODevice::ReadOnly) ? decoded.readAll() : QByteArray();
    if (iconvBytes != numbers.utf8) {
        const QByteArray& want = numbers.utf8;
        qsizetype at = 0;
        while (at < iconvBytes.size() && at < want.size() && iconvBytes[at] == want[at])
            ++at;
        const qsizetype lineStart = at > 0 ? want.lastIndexOf('\n', at - 1) + 1 : 0;
        std::fprintf(stderr,
                     "bench_import: iconv's output (%lld bytes) is not the file's %d lines (%lld "
                     "bytes); first difference at byte %lld, in line %lld: \"%s\" for \"%s\"\n",
                     static_cast<long long>(iconvBytes.size()), lines,
                     static_cast<long long>(want.size()), static_cast<long long>(at),
                     static_cast<long long>(want.left(lineStart).count('\n')),
                     iconvBytes.mid(lineStart, 20).toHex(' ').constData(),
                     want.mid(lineStart, 20).toHex(' ').constData());
        return 1;
    }
    std::printf("import: ours %.0f ms yardstick %.0f ms (iconv -f GBK) ratio %.2f "
                "| %d lines, peak RSS %.0f MB (%.0f MB before), jump to end and draw %.1f ms, "
                "repeats told %.0f ms after the list\n",
                oursMs, yardstickMs, oursMs / yardstickMs, lines, peakKiB / 1024.0,
                rssBefore / 1024.0, scrollMs, repeatsToldMs - listInMs);
    return 0;
}
