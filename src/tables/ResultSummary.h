// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QVector>

class ResultTable;

// The result table counted by province and by carrier, for the summary window's two charts.
namespace ResultSummary {

// The bar of the rows whose lookup failed: the lookup writes this text into their cells.
inline const QString failedLabel = QStringLiteral("查询失败");
// The bar of rows with an empty cell (an answer that named no province).
inline const QString unknownLabel = QStringLiteral("未知");
// The bar of every text beyond the largest ones, so a chart costs the same whatever the table
// holds.
inline const QString otherLabel = QStringLiteral("其他");
inline constexpr qsizetype MaxBars = 30;

struct Bar {
    QString label;
    int count = 0;
    bool operator==(const Bar&) const = default;
};

struct Summary {
    int total = 0;
    // Most rows first, ties by label, at most MaxBars of them; then "其他" for the rest when
    // two or more are left (one left over keeps its name); the failed bar last.
    QList<Bar> provinces;
    QList<Bar> carriers; // the same order
    bool operator==(const Summary&) const = default;
};

Summary of(const ResultTable& table);
// The same from counts kept by the reader, indexed like the table's texts (textCounts()).
Summary of(const ResultTable& table, int total, const QVector<int>& provinceCounts,
           const QVector<int>& carrierCounts);

} // namespace ResultSummary
