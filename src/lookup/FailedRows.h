// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tables/NumberListModel.h"
#include "tables/ResultRow.h"

#include <QObject>
#include <QVector>

class ResultTableModel;

// cxsb "重新查询失败号码": the rows of the result table whose lookup failed, taken when the command
// is given, for a run to look up again. Each row's 手机号码 is an entry of the run; its answer
// replaces the row in place, keeping its ID, wherever the row is by then. Rows removed before it
// move it up; an answer whose row is gone, or no longer holds the number and the failure it was
// taken with, lands nowhere rather than on another row.
class FailedRows final : public QObject {
    Q_OBJECT
public:
    // The rows of `results` whose 所属省份 is "查询失败", in table order.
    explicit FailedRows(ResultTableModel& results, QObject* parent = nullptr);

    int size() const { return m_entries.size(); }
    // The numbers to look up, one entry per row: the number asked before, or the entry that held
    // none, which fails again without being asked.
    const NumberListModel::Entries& entries() const { return m_entries; }
    QString entry(int index) const { return m_entries.entry(index); }

    // The answers for entries `indices` (in ascending order) replace their rows.
    void place(const QVector<int>& indices, const QVector<ResultRow>& answers);

    // The rows that took their answer so far: now placed, and failed again.
    qsizetype placed() const { return m_placed; }
    qsizetype failedAgain() const { return m_failedAgain; }

private:
    void rowsRemoved(int first, int last);
    // Whether table row `row` still holds entry `index` as it was taken.
    bool holds(int row, int index) const;

    ResultTableModel& m_results;
    NumberListModel::Entries m_entries;
    QVector<int> m_rows;      // each entry's row in the table now; -1 once it is gone
    quint32 m_failedText = 0; // "查询失败" among the table's texts
    qsizetype m_placed = 0;
    qsizetype m_failedAgain = 0;
};
