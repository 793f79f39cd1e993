// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <optional>

class ResultTable;

// Which rows of the result table a view shows, and in what order: sorted by one column, narrowed
// to the rows whose places or carrier hold a text. Plain functions of a table, so a worker
// computes them from a copy while the window goes on.
namespace ResultOrder {

// What the user asked for: a column to sort by and a filter.
struct Request {
    int column = -1; // -1: the order in which the rows came
    bool descending = false;
    QString filter;

    bool operator==(const Request&) const = default;
    bool sorted() const { return column >= 0; }
    bool filtered() const { return !filter.trimmed().isEmpty(); }
};

// The filter: its words split at blanks, each of which a shown row holds in its province, city or
// carrier ("广东 移动"), letters in either case. Each distinct text is tested once, so a million
// rows cost a look-up each.
class Filter {
public:
    explicit Filter(const QString& text = {});

    bool isEmpty() const { return m_words.isEmpty(); }
    bool matches(const ResultTable& table, int row);

private:
    // Which words the table's text at `index` holds, one bit each.
    quint64 wordsIn(const ResultTable& table, quint32 index);

    QStringList m_words;
    quint64 m_all = 0;
    // By text index: the words each holds, with bit 63 set once known.
    QVector<quint64> m_known;
};

// How rows compare in a sort by one column: IDs as numbers, phone numbers as their text reads,
// other texts in Chinese order (pinyin), numbers inside them by value, so "2025/4/12" comes
// before "2025/10/1". Equal rows keep the order they came in.
class Sorting {
public:
    Sorting() = default;
    // Ranks the table's distinct texts once when `column` holds texts.
    Sorting(const ResultTable& table, int column, bool descending);

    int column() const { return m_column; }
    // Whether `later` may stand after `earlier` in this order: rows appended to a sorted view.
    bool inOrder(const ResultTable& table, int earlier, int later) const;
    // Sorts `rows` (rows of `table`); false, with `rows` unsorted, once `cancelled` is set.
    bool sort(const ResultTable& table, QVector<int>& rows,
              const std::atomic<bool>& cancelled) const;

private:
    // The row's place in the order as a number, when the column allows one.
    std::optional<quint64> key(const ResultTable& table, int row) const;

    int m_column = -1;
    bool m_descending = false;
    QVector<quint32> m_ranks; // by text index, for a column of texts
};

// The rows a view shows for a request, and the sort they are in.
struct Shown {
    QVector<int> rows;
    Sorting sorting;
};

// The rows of `table` that `request` shows, in order; nothing once `cancelled` is set.
std::optional<Shown> shownRows(const ResultTable& table, const Request& request,
                               const std::atomic<bool>& cancelled);

} // namespace ResultOrder
