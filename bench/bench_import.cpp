// Imports a generated 1,000,000-line GBK number file through the real "导入号码" command and
// compares the time with iconv decoding the same file, measured in the same run.
#include "app/Form1.h"
#include "numbers/NumberListBox.h"
#include "support/ScriptedPlatform.h"
#include "text/Gbk.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

long peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QByteArray numberFile(int lines)
{
    QRandomGenerator random(42);
    QByteArray bytes;
    bytes.reserve(qsizetype(lines) * 13);
    const QByteArray note = Gbk::encode(QStringLiteral("备注"));
    for (int i = 0; i < lines; ++i) {
        if (i % 1000 == 999)
            bytes += note + "\r\n"; // some Chinese, so the decoder does real GBK work
        else
            bytes += QByteArray::number(13000000000LL + random.bounded(1000000000)) + "\r\n";
    }
    return bytes;
}

double iconvMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QProcess iconv;
    iconv.setStandardOutputFile(QProcess::nullDevice());
    iconv.start(QStringLiteral("iconv"), {"-f", "GBK", "-t", "UTF-8", path});
    iconv.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("numbers.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(numberFile(lines)) < 0) {
            std::fprintf(stderr, "bench_import: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    ScriptedPlatform platform;
    Form1 window(platform, {});
    window.show();
    window.init();
    QApplication::processEvents();
    auto* list = window.findChild<NumberListBox*>(QStringLiteral("List1"));
    const long rssBefore = peakRssKiB();

    platform.fileAnswers.push_back(path);
    QElapsedTimer timer;
    timer.start();
    window.findChild<QPushButton*>(QStringLiteral("Command2"))->click();
    QApplication::processEvents();
    const double oursMs = timer.nsecsElapsed() / 1e6;
    if (list->count() != lines) {
        std::fprintf(stderr, "bench_import: list holds %d of %d entries\n", list->count(), lines);
        return 1;
    }

    // Jumping to the end and drawing must not depend on the entry count.
    timer.restart();
    list->setCurrentRow(list->count() - 1);
    list->grab();
    const double scrollMs = timer.nsecsElapsed() / 1e6;

    const double yardstickMs = iconvMs(path);
    std::printf("import: ours %.0f ms yardstick %.0f ms (iconv -f GBK) ratio %.2f "
                "| %d lines, peak RSS %.0f MB (%.0f MB before), jump to end and draw %.1f ms\n",
                oursMs, yardstickMs, oursMs / yardstickMs, lines, peakRssKiB() / 1024.0,
                rssBefore / 1024.0, scrollMs);
    return 0;
}
