// SPDX-License-Identifier: GPL-3.0-or-later
// A million numbers through the real window against the program's own service: import a
// generated file, start the batch, wait for its end, export the table. The yardstick is the
// service's lookup loop over the same numbers, with their tokens, in the same process.
#include "answers/LookupService.h"
#include "app/Form1.h"
#include "app/StatusBar.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "digest/LookupToken.h"
#include "lookup/NumberLookup.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "support/OwnServiceWindow.h"
#include "tables/ResultTableModel.h"

#include "BenchNumbers.h"
#include "BenchProcess.h"
#include "StallMeter.h"
#include <QAction>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const QString& why)
{
    // Every check in main ends the run through here, so a failed run prints its reason on stderr
    // and exits 1 without printing a measurement.
    std::fprintf(stderr, "bench_bulk: %s\n", qPrintable(why));
    std::exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt reads the platform when QApplication is built, so it must be set first; offscreen lets
    // the real window run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which makes an empty list.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("numbers.txt"));
    const QString output = dir.filePath(QStringLiteral("results.txt"));
    const std::vector<std::string> list = benchNumbers(count);
    {
        QByteArray bytes;
        // Each number is 11 digits plus "\r\n", so 13 bytes a line; a million numbers need
        // 13,000,000 bytes, reserved up front.
        bytes.reserve(qsizetype(count) * 13);
        for (const std::string& number : list)
            bytes += QByteArray::fromStdString(number) + "\r\n";
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write %1").arg(input));
    }

    OwnServiceWindow program;
    if (!program.started())
        fail(QStringLiteral("the program's own service did not start"));
    Form1& window = *program.window;
    ScriptedPlatform& platform = program.platform;
    auto* listBox = window.findChild<NumberListBox*>(QStringLiteral("List1"));
    auto* importButton = window.findChild<QPushButton*>(QStringLiteral("Command2"));
    auto* startButton = window.findChild<QPushButton*>(QStringLiteral("Command8"));
    const ResultTableModel* results = window.findChild<ResultTableView*>()->results();
    auto* status = window.findChild<StatusBar*>();

    QElapsedTimer total;
    total.start();
    // The input path is queued before the click, so it is already waiting when the import asks for
    // a file.
    platform.fileAnswers.push_back(input);
    importButton->click();
    // The import button is enabled again once the import has finished; waitFor keeps the event
    // loop running until then.
    waitFor([&] { return importButton->isEnabled(); });
    if (listBox->count() != count)
        fail(QStringLiteral("the list holds %1 of %2 numbers").arg(listBox->count()).arg(count));
    const double importS = total.nsecsElapsed() / 1e9;

    // A 1 ms tick, started just before the click, so the longest stall covers the batch alone and
    // not the import.
    StallMeter stalls(1);
    QElapsedTimer batch;
    batch.start();
    stalls.start();
    startButton->click();
    waitFor([&] { return !window.BatchRunning(); });
    // stopMs takes one last tick, so a stall that lasts until the batch ends is counted as well.
    const double longestStallMs = stalls.stopMs();
    const double batchS = batch.nsecsElapsed() / 1e9;
    // The batch stops running whether it finished or not; only this message says that every number
    // was queried.
    if (status->panelText(StatusBar::MessagePanel) != QStringLiteral("所有号码查询完毕.."))
        fail(QStringLiteral("the run ended with \"%1\"")
                 .arg(status->panelText(StatusBar::MessagePanel)));
    if (results->rowCount() != count)
        fail(QStringLiteral("%1 rows for %2 numbers").arg(results->rowCount()).arg(count));

    QElapsedTimer exportClock;
    exportClock.start();
    platform.fileAnswers.push_back(output);
    window.findChild<QAction*>(QStringLiteral("dcqb"))->trigger();
    // The file is written on a worker; its result box says when it is done.
    waitFor([&] { return !platform.shown.isEmpty() && platform.shown.last().kind != "save"; });
    const double exportS = exportClock.nsecsElapsed() / 1e9;
    // Timed from before the import, so this total also covers the batch, the export and the
    // event-loop waits between them.
    const double oursS = total.nsecsElapsed() / 1e9;
    // A whole-process peak, including the generated list and the file bytes; it is -1 when /proc
    // cannot be read.
    const long peakKiB = procStatusKiB("VmHWM");

    // One row per number, in list order, each placed or marked as failed.
    int placed = 0;
    for (int row = 0; row < count; ++row) {
        if (results->cell(row, ResultTableModel::Phone) != QLatin1String(list[std::size_t(row)]))
            fail(QStringLiteral("row %1 is %2, not %3")
                     .arg(row)
                     .arg(results->cell(row, ResultTableModel::Phone),
                          QString::fromStdString(list[std::size_t(row)])));
        // Any row whose province is not the failure mark counts as placed.
        if (results->cell(row, ResultTableModel::Province) != QStringLiteral("查询失败"))
            ++placed;
    }
    QFile exported(output);
    if (!exported.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no export at %1").arg(output));
    qsizetype lines = 0;
    // One '\n' per exported row, so a file whose last row has no line end comes up one line short.
    for (const QByteArray bytes = exported.readAll(); const char c : bytes)
        lines += c == '\n';
    if (lines != count)
        fail(QStringLiteral("the export holds %1 lines for %2 rows").arg(lines).arg(count));

    // The yardstick: the same numbers through the service's own lookup, token check included.
    auto loaded = NumberData::load(NumberDataFiles::files(NumberDataFiles::defaultDirectory()));
    if (!loaded)
        fail(QString::fromStdString(loaded.reason()));
    // The data is loaded before the yardstick clock starts, so load time is left out of the
    // comparison.
    const LookupService service(std::make_shared<const NumberData>(std::move(loaded->data)), {});
    QElapsedTimer yardstick;
    yardstick.start();
    std::size_t answered = 0;
    for (const std::string& number : list)
        answered += service.checkPhone(number, LookupToken::sign(number)).status == 200;
    const double yardstickS = yardstick.nsecsElapsed() / 1e9;
    if (answered != list.size())
        fail(QStringLiteral("the service answered %1 of %2").arg(answered).arg(list.size()));

    // The details go to stderr, so stdout holds only the one result line.
    std::fprintf(stderr,
                 "bench_bulk: import %.2f s, batch %.2f s, export %.2f s; %d of %d rows placed; "
                 "the longest stall ended %lld ms into the run\n",
                 importS, batchS, exportS, placed, count,
                 static_cast<long long>(stalls.longestEndMs()));
    // The ratio is ours over yardstick: for example, 60 s against 20 s prints 3.0. Peak KiB
    // divided by 1024 gives MB.
    std::printf(
        "bulk batch: ours %.2f s for %d numbers yardstick %.2f s (the service's lookup "
        "loop over the same numbers) ratio %.1f | peak RSS %.0f MB, longest stall %.0f ms\n",
        oursS, count, yardstickS, oursS / yardstickS, peakKiB / 1024.0, longestStallMs);
    return 0;
}
