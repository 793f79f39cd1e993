// SPDX-License-Identifier: GPL-3.0-or-later
// ResultSummary::of over a million rows against counting the same cells' texts in a QHash.
#include "BenchRows.h"
#include "tables/ResultSummary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sorts a copy and takes the element at size / 2, which is the upper middle for an even count: {4,
// 1, 3, 2} sorts to {1, 2, 3, 4} and gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The plain way: a text per cell, counted by text.
QHash<QString, int> countTexts(const ResultTable& table, int column)
{
    // The operator[] call inserts 0 the first time a text is seen, so each distinct cell text in
    // the column ends up with the number of rows that hold it.
    QHash<QString, int> counts;
    for (int row = 0; row < table.rowCount(); ++row)
        ++counts[table.cell(row, column)];
    return counts;
}

bool same(const QList<ResultSummary::Bar>& bars, const QHash<QString, int>& counts)
{
    // Equal sizes plus a match for every bar mean both sides hold the same set of labels, since a
    // bar whose label is absent from the hash reads 0 from value().
    if (bars.size() != counts.size())
        return false;
    return std::all_of(bars.begin(), bars.end(), [&counts](const ResultSummary::Bar& bar) {
        return counts.value(bar.label) == bar.count;
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The first argument sets the rows and the second sets the runs; anything atoi cannot read
    // becomes 0.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

    ResultTable table;
    fillBenchRows(table, rows);

    std::vector<double> ours, yardstick;
    ResultSummary::Summary summary;
    QHash<QString, int> provinces, carriers;
    // Only the last run's summary and counts survive the loop, and the check below compares just
    // those.
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        summary = ResultSummary::of(table);
        ours.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        provinces = countTexts(table, ResultTableModel::Province);
        carriers = countTexts(table, ResultTableModel::CardType);
        yardstick.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (summary.total != rows || !same(summary.provinces, provinces) ||
        !same(summary.carriers, carriers)) {
        std::fprintf(stderr, "bench_summary: the summary differs from the counted texts\n");
        return 1;
    }
    // A ratio below 1 means ResultSummary::of beat the hash count.
    const double oursMs = median(ours);
    const double yardstickMs = median(yardstick);
    std::printf("summary: ours %.1f ms for %d rows yardstick %.1f ms (QHash over cell texts) "
                "ratio %.3f | %lld province bars, median of %d\n",
                oursMs, rows, yardstickMs, oursMs / yardstickMs,
                static_cast<long long>(summary.provinces.size()), runs);
    return 0;
}
