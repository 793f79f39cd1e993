// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultSummary.h"

#include "ResultTable.h"

#include <algorithm>

namespace {

using ResultSummary::Bar;

QList<Bar> barsOf(const ResultTable& table, const QVector<int>& counts)
{
    QList<Bar> bars;
    Bar failed{ResultSummary::failedLabel, 0};
    for (qsizetype index = 0; index < counts.size(); ++index) {
        if (counts[index] == 0)
            continue; // a text left behind by a removed row
        const QString& text = table.textAt(index);
        if (text == ResultSummary::failedLabel)
            failed.count = counts[index];
        else
            bars.append({text.isEmpty() ? ResultSummary::unknownLabel : text, counts[index]});
    }
    const auto before = [](const Bar& a, const Bar& b) {
        return a.count != b.count ? a.count > b.count : a.label < b.label;
    };
    // Only the largest bars are sorted: thousands of distinct texts cost no more than thirty.
    // A single bar left over keeps its name: "其他" standing for one province (the mainland has
    // thirty-one) would only hide it.
    if (bars.size() > ResultSummary::MaxBars + 1) {
        std::partial_sort(bars.begin(), bars.begin() + ResultSummary::MaxBars, bars.end(), before);
        Bar other{ResultSummary::otherLabel, 0};
        for (auto it = bars.begin() + ResultSummary::MaxBars; it != bars.end(); ++it)
            other.count += it->count;
        bars.resize(ResultSummary::MaxBars);
        bars.append(other);
    } else {
        std::sort(bars.begin(), bars.end(), before);
    }
    if (failed.count > 0)
        bars.append(failed);
    return bars;
}

} // namespace

namespace ResultSummary {

Summary of(const ResultTable& table)
{
    return of(table, table.rowCount(), table.textCounts(ResultTable::Province),
              table.textCounts(ResultTable::CardType));
}

Summary of(const ResultTable& table, int total, const QVector<int>& provinceCounts,
           const QVector<int>& carrierCounts)
{
    return {total, barsOf(table, provinceCounts), barsOf(table, carrierCounts)};
}

} // namespace ResultSummary
