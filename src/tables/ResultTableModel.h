// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultTable.h"

#include <QAbstractTableModel>

// The result table for its view: the rows of a ResultTable, and the signals a view needs when
// they change.
class ResultTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using Column = ResultTable::Column;
    using enum ResultColumns::Name;
    static constexpr int ColumnCount = ResultTable::ColumnCount;
    static const QStringList& columnHeaders() { return ResultTable::columnHeaders(); }

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // As ResultTable's, telling the view.
    int appendRows(const QVector<ResultRow>& rows);
    void reserve(qsizetype more);
    void fit();
    void removeRowAt(int row);
    void clear();
    // Row `row` of the table takes `answer`'s cells in place, keeping its ID: a row looked up
    // again. `rows` are table rows in ascending order, -1 for an answer to leave out; the view
    // is told once for each run of adjacent rows, not once for the whole span between them.
    void replaceRow(int row, const ResultRow& answer);
    void replaceRows(const QVector<int>& rows, const QVector<ResultRow>& answers);

    QString cell(int row, int column) const { return m_table.cell(row, column); }
    QStringView cellView(int row, int column, QString& scratch) const
    {
        return m_table.cellView(row, column, scratch);
    }
    QStringList row(int row) const { return m_table.row(row); }
    QVector<int> textCounts(int column) const { return m_table.textCounts(column); }
    const QString& textAt(qsizetype index) const { return m_table.textAt(index); }
    quint32 textIndex(int row, int column) const { return m_table.textIndex(row, column); }

    const ResultTable& table() const { return m_table; }
    // The rows as they are now, for a reader on another thread while this table goes on
    // changing; the copy shares its buffers until one side changes them.
    ResultTable snapshot() const { return m_table; }

private:
    ResultTable m_table;
};
