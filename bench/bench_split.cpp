// SPDX-License-Identifier: GPL-3.0-or-later
// A million rows split by province into CSV files, one per group, against one CSV export of the
// same rows.
#include "BenchRows.h"
#include "tables/ResultSplit.h"
#include "tables/ResultSpreadsheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes a copy and sorts it; with an even count it returns the upper middle value, so {3, 1, 2, 4}
// sorts to 1, 2, 3, 4 and returns index 2, which is 3. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lines in every file of `folder`, and their bytes.
std::pair<qsizetype, qint64> linesIn(const QString& folder)
{
    qsizetype lines = 0;
    qint64 bytes = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        // One unreadable file makes the whole result {-1, -1}, and that can never equal the line
        // count checked in main.
        if (!file.open(QIODevice::ReadOnly))
            return {-1, -1};
        const QByteArray content = file.readAll();
        // Counts newline bytes, so a last line without a trailing newline is not counted.
        lines += content.count('\n');
        bytes += content.size();
    }
    return {lines, bytes};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Row count and run count come from the optional first and second arguments, with defaults of
    // 1000000 rows and 5 runs.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    ResultTable table;
    fillBenchRows(table, rows);
    // Both the single CSV and the split folder are created inside a temporary directory, which is
    // removed with everything in it when dir is destroyed.
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("results.csv"));
    const QString split = dir.filePath(QStringLiteral("split"));
    if (!QDir().mkpath(split)) {
        std::fprintf(stderr, "bench_split: cannot make %s\n", qPrintable(split));
        return 1;
    }

    // Taking turns, so a drifting machine moves both. The grouping is timed apart too: the
    // window does it before the worker starts writing.
    std::vector<double> ours, yardstick, grouping;
    int files = 0;
    for (int run = 0; run < runs; ++run) {
        // Emptied before each run, so files from an earlier run cannot add lines to the final
        // count.
        QDir(split).removeRecursively();
        QDir().mkpath(split);
        QElapsedTimer timer;
        timer.start();
        const QVector<ResultSplit::Group> groups =
            ResultSplit::groups(table, ResultSplit::By::Province, QStringLiteral(".csv"));
        // Grouping is recorded in milliseconds; the timer is not restarted, so the figure pushed
        // to ours includes the grouping as well as the writing.
        grouping.push_back(timer.nsecsElapsed() / 1e6);
        const ResultSplit::Outcome written =
            ResultSplit::write(table, groups, split, &ResultSpreadsheet::exportCsv);
        ours.push_back(timer.nsecsElapsed() / 1e9);
        if (!written) {
            std::fprintf(stderr, "bench_split: %s failed: %s\n",
                         qPrintable(written.reason().fileName),
                         qPrintable(written.reason().reason));
            return 1;
        }
        // Only the last run's file count is kept, and it is used in the line check below.
        files = written->files;

        // Removed so the export writes a new file each time.
        QFile::remove(one);
        timer.restart();
        const ResultExport::Outcome exported = ResultSpreadsheet::exportCsv(table, one);
        yardstick.push_back(timer.nsecsElapsed() / 1e9);
        if (!exported) {
            std::fprintf(stderr, "bench_split: the CSV export failed: %s\n",
                         qPrintable(exported.reason()));
            return 1;
        }
    }

    // Every row once, under a header in each file.
    const auto [lines, bytes] = linesIn(split);
    // Each file holds one header line plus its rows, so with 1000000 rows split into 30 files the
    // folder must hold 1000030 lines in all.
    if (lines != rows + files) {
        std::fprintf(stderr, "bench_split: %lld lines in %d files, not %d rows\n",
                     static_cast<long long>(lines), files, rows);
        return 1;
    }
    const double oursS = median(ours);
    const double yardstickS = median(yardstick);
    std::fprintf(stderr,
                 "bench_split: %d runs each, ours %.2f..%.2f s, one CSV %.2f..%.2f s, "
                 "grouping %.1f..%.1f ms\n",
                 runs, *std::min_element(ours.begin(), ours.end()),
                 *std::max_element(ours.begin(), ours.end()),
                 *std::min_element(yardstick.begin(), yardstick.end()),
                 *std::max_element(yardstick.begin(), yardstick.end()),
                 *std::min_element(grouping.begin(), grouping.end()),
                 *std::max_element(grouping.begin(), grouping.end()));
    // The ratio compares the split export, grouping included, against a single CSV export, both
    // taken as the median across all runs.
    std::printf("split export: ours %.2f s for %d rows yardstick %.2f s (one CSV export) "
                "ratio %.2f | %d files by province, %.1f MB, grouping %.0f ms, median of %d\n",
                oursS, rows, yardstickS, oursS / yardstickS, files, bytes / 1e6, median(grouping),
                runs);
    return 0;
}
