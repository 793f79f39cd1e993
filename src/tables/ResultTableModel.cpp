// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableModel.h"

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_table.rowCount();
}

int ResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    // Laying out megabytes of one cell at every repaint would freeze the window; copies and
    // exports read the whole text through cell().
    constexpr qsizetype shownLength = 256;
    QString scratch;
    const QStringView text = cellView(index.row(), index.column(), scratch);
    return text.size() <= shownLength ? text.toString()
                                      : text.first(shownLength).toString() + QChar(0x2026);
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return columnHeaders().at(section);
}

void ResultTableModel::reserve(qsizetype more)
{
    m_table.reserve(more);
}

void ResultTableModel::fit()
{
    m_table.fit();
}

int ResultTableModel::appendRows(const QVector<ResultRow>& rows)
{
    const int first = m_table.rowCount();
    if (rows.isEmpty())
        return first;
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_table.appendRows(rows);
    endInsertRows();
    return first;
}

void ResultTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= m_table.rowCount())
        return;
    beginRemoveRows({}, row, row);
    m_table.removeRowAt(row);
    endRemoveRows();
}

void ResultTableModel::replaceRow(int row, const ResultRow& answer)
{
    replaceRows({row}, {answer});
}

void ResultTableModel::replaceRows(const QVector<int>& rows, const QVector<ResultRow>& answers)
{
    const qsizetype count = std::min(rows.size(), answers.size());
    for (qsizetype first = 0; first < count;) {
        if (rows[first] < 0 || rows[first] >= m_table.rowCount()) {
            ++first;
            continue;
        }
        qsizetype end = first + 1;
        while (end < count && rows[end] == rows[end - 1] + 1 && rows[end] < m_table.rowCount())
            ++end;
        for (qsizetype i = first; i < end; ++i)
            m_table.replaceRow(rows[i], answers[i]);
        emit dataChanged(index(rows[first], 0), index(rows[end - 1], ColumnCount - 1));
        first = end;
    }
}

void ResultTableModel::clear()
{
    beginResetModel();
    m_table = {};
    endResetModel();
}
