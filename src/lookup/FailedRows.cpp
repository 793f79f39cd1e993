// SPDX-License-Identifier: GPL-3.0-or-later
#include "FailedRows.h"

#include "tables/ResultSummary.h"
#include "tables/ResultTableModel.h"

#include <algorithm>

FailedRows::FailedRows(ResultTableModel& results, QObject* parent)
    : QObject(parent), m_results(results)
{
    const ResultTable& table = results.table();
    // A failed row holds the one interned "查询失败" in its province: a million rows are told
    // apart by comparing numbers, and only the failed ones are read.
    m_failedText = table.indexOfText(ResultSummary::failedLabel);
    if (m_failedText != 0) {
        // The numbers stay where the table keeps them: the entries are spans of its text.
        m_entries.text = table.phoneText();
        QString scratch;
        for (int row = 0; row < table.rowCount(); ++row) {
            if (table.textIndex(row, ResultTable::Province) != m_failedText)
                continue;
            const QStringView phone = table.cellView(row, ResultTable::Phone, scratch);
            m_rows.append(row);
            m_entries.lines.append({phone.data() - m_entries.text.constData(), phone.size()});
        }
    }

    // By the table's rows, whatever order the view shows; rows only ever join at the table's end.
    connect(&results, &ResultTableModel::tableRowRemoved, this,
            [this](int row) { rowsRemoved(row, row); });
    connect(&results, &QAbstractItemModel::modelReset, this, [this] {
        // A view that orders the table anew keeps its rows; a cleared table has none left.
        if (m_results.table().rowCount() == 0)
            m_rows.fill(-1);
    });
}

void FailedRows::rowsRemoved(int first, int last)
{
    const int count = last - first + 1;
    for (int& row : m_rows) {
        if (row > last)
            row -= count;
        else if (row >= first)
            row = -1;
    }
}

bool FailedRows::holds(int row, int index) const
{
    const ResultTable& table = m_results.table();
    if (row < 0 || row >= table.rowCount() ||
        table.textIndex(row, ResultTable::Province) != m_failedText)
        return false;
    QString scratch;
    const TextFile::LineSpan& line = m_entries.lines.at(index);
    return table.cellView(row, ResultTable::Phone, scratch) ==
           QStringView(m_entries.text).sliced(line.start, line.length);
}

void FailedRows::place(const QVector<int>& indices, const QVector<ResultRow>& answers)
{
    // Each answer's row, or -1 where it has none: the answers are handed on as they are.
    QVector<int> rows(answers.size(), -1);
    for (qsizetype i = 0; i < indices.size() && i < answers.size(); ++i) {
        const int index = indices[i];
        if (index < 0 || index >= m_rows.size())
            continue;
        const int row = std::exchange(m_rows[index], -1);
        if (!holds(row, index))
            continue;
        rows[i] = row;
        if (answers[i].province == ResultSummary::failedLabel)
            ++m_failedAgain;
        else
            ++m_placed;
    }
    m_results.replaceRows(rows, answers);
}
