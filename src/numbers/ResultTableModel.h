#pragma once

#include "lookup/LookupAnswer.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

// The rows of the result table: six text cells each, in the order of `Column`.
class ResultTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Id, Phone, Province, City, CardType, UpdateTime, ColumnCount };
    static const QStringList& columnHeaders();

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a row; missing cells are empty, extra cells are dropped. Returns its row index.
    int appendRow(QStringList cells);
    // Appends lookup rows at once, each with the next ID; returns the index of the first.
    int appendRows(const QVector<LookupAnswer::Row>& rows);
    void setCell(int row, int column, const QString& text);
    QString cell(int row, int column) const;
    const QStringList& row(int row) const { return m_rows.at(row); }
    void removeRowAt(int row);
    void clear();

private:
    QVector<QStringList> m_rows;
};
