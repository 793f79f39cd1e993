// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableModel.h"

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_table.rowCount() - m_staged;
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
    stageRows(rows);
    publishRows();
    return first;
}

void ResultTableModel::stageRows(const QVector<ResultRow>& rows)
{
    m_table.appendRows(rows);
    m_staged += int(rows.size());
}

void ResultTableModel::publishRows()
{
    if (m_staged == 0)
        return;
    // The rows are in the table already; the view counts them from the moment it is told.
    const int first = m_table.rowCount() - m_staged;
    beginInsertRows({}, first, m_table.rowCount() - 1);
    m_staged = 0;
    endInsertRows();
}

void ResultTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    m_table.removeRowAt(row);
    endRemoveRows();
}

void ResultTableModel::clear()
{
    beginResetModel();
    m_table = {};
    m_staged = 0;
    endResetModel();
}
