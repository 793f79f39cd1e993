// SPDX-License-Identifier: GPL-3.0-or-later
// ResultExport::ExportListViewContent of 100,000 rows against iconv -t GBK of the same text.
#include "BenchProcess.h"
#include "BenchRows.h"
#include "tables/ResultExport.h"
#include "tables/ResultTableModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sorts a copy and takes the upper middle value, e.g. index 3 of the default 7 runs.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Yields an empty array when the file cannot be opened, which the comparison in main treats as a
// failure.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;

    // Each row follows from its index alone, so the table and the iconv text can be built
    // separately and still match: i = 3661 gives ID 3662, the phone number 13000000000 + (3661 ×
    // 7919) mod 10^9, and the time 18:01:01.
    const auto cellsOf = [](int i) {
        const BenchPlace& place = benchPlaces[i % std::size(benchPlaces)];
        return QStringList{QString::number(i + 1),
                           QString::number(13000000000LL + (i * 7919LL) % 1000000000LL),
                           QString::fromUtf8(place.province),
                           QString::fromUtf8(place.city),
                           QString::fromUtf8(benchCarriers[i % 3]),
                           QStringLiteral("2026/3/26 18:%1:%2")
                               .arg(i / 60 % 60, 2, 10, QChar(u'0'))
                               .arg(i % 60, 2, 10, QChar(u'0'))};
    };

    // The table alone first, so the growth of the resident set is what its rows take.
    ResultTable model;
    const long rssBefore = procStatusKiB("VmRSS");
    // One row at a time, so no list of all of them is resident while the table is measured.
    for (int i = 0; i < rows; ++i) {
        const QStringList cells = cellsOf(i);
        // The ID cell is left out; only the phone, province, city, carrier and time go into the
        // table.
        model.appendRows({{cells[1], cells[2], cells[3], cells[4], cells[5]}});
    }
    const long rssAfter = procStatusKiB("VmRSS");
    // Bytes per row is the KiB growth × 1024 / rows; zero rows print 0 rather than dividing by
    // zero.
    std::fprintf(stderr,
                 "bench_export: the table of %d rows takes %.1f MB resident (%.0f bytes a row)\n",
                 rows, (rssAfter - rssBefore) / 1024.0,
                 rows > 0 ? (rssAfter - rssBefore) * 1024.0 / rows : 0.0);

    QByteArray utf8; // the same lines as the export writes them, for iconv
    utf8.reserve(qsizetype(rows) * 80);
    for (int i = 0; i < rows; ++i) {
        const QStringList cells = cellsOf(i);
        // The ID is ASCII, so padding it to 8 GBK bytes is padding it to 8 characters.
        const QString line = cells[0].leftJustified(8) + QLatin1String("   ") +
                             cells.mid(1).join(QLatin1String("   ")) + QLatin1String("\r\n");
        utf8 += line.toUtf8();
    }

    QTemporaryDir dir;
    const QString utf8Path = dir.filePath(QStringLiteral("rows-utf8.txt"));
    const QString oursPath = dir.filePath(QStringLiteral("ours-gbk.txt"));
    const QString iconvPath = dir.filePath(QStringLiteral("iconv-gbk.txt"));
    {
        QFile file(utf8Path);
        if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size()) {
            std::fprintf(stderr, "bench_export: cannot write %s\n", qPrintable(utf8Path));
            return 1;
        }
    }

    // Taking turns, so a drifting machine moves both; the first run also builds the GBK table.
    std::vector<double> ours, yardstick;
    double firstMs = 0;
    for (int run = 0; run < runs; ++run) {
        // Removing the previous output first means the comparison below sees only files that this
        // run wrote.
        QFile::remove(oursPath);
        QElapsedTimer timer;
        timer.start();
        const ResultExport::Outcome outcome = ResultExport::ExportListViewContent(model, oursPath);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!outcome) {
            std::fprintf(stderr, "bench_export: export failed: %s\n", qPrintable(outcome.reason()));
            return 1;
        }
        // The median still includes this first run, but with several runs a single slow one seldom
        // moves it.
        if (run == 0)
            firstMs = ms;
        ours.push_back(ms);
        QFile::remove(iconvPath);
        yardstick.push_back(iconvMs("bench_export", QStringLiteral("UTF-8"), QStringLiteral("GBK"),
                                    utf8Path, iconvPath));
    }

    const QByteArray oursBytes = readAll(oursPath);
    // Only the last run's outputs are compared, and an empty export counts as a failure so that
    // two missing files cannot match.
    if (oursBytes.isEmpty() || oursBytes != readAll(iconvPath)) {
        std::fprintf(stderr,
                     "bench_export: the export differs from iconv's GBK of the same text\n");
        return 1;
    }

    const double oursMs = median(ours);
    const double yardstickMs = median(yardstick);
    std::fprintf(stderr, "bench_export: %d runs each, ours %.1f..%.1f ms, iconv %.1f..%.1f ms\n",
                 runs, *std::min_element(ours.begin(), ours.end()),
                 *std::max_element(ours.begin(), ours.end()),
                 *std::min_element(yardstick.begin(), yardstick.end()),
                 *std::max_element(yardstick.begin(), yardstick.end()));
    // This ratio is of times, not rates, so below 1 means our export is faster.
    std::printf("export: ours %.0f ms yardstick %.0f ms (iconv -t GBK) ratio %.2f "
                "| %d rows, %.1f MB GBK, median of %d, first export %.0f ms\n",
                oursMs, yardstickMs, oursMs / yardstickMs, rows, oursBytes.size() / 1e6, runs,
                firstMs);
    return 0;
}
