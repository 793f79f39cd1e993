/*
 * Holds the result rows as lists of text cells and shows them to Qt views as a flat table, with
 * display text and horizontal headers only. Rows are appended one or many at a time, edited cell
 * by cell, removed one at a time or cleared. Each change is wrapped in the begin/end calls or the
 * dataChanged signal that views need to stay in step. Row or column indices out of range are
 * ignored by setCell and removeRowAt, and cell reads them as empty text.
 */
#include "ResultTableModel.h"

const QStringList& ResultTableModel::columnHeaders()
{
    static const QStringList headers = {QStringLiteral("ID"),       QStringLiteral("手机号码"),
                                        QStringLiteral("所属省份"), QStringLiteral("所属城市"),
                                        QStringLiteral("号码类型"), QStringLiteral("更新时间")};
    return headers;
}

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so any valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return cell(index.row(), index.column());
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return columnHeaders().at(section);
}

int ResultTableModel::appendRow(QStringList cells)
{
    // Pads with empty strings or drops extra cells, so every stored row has exactly ColumnCount
    // cells and cell can index them directly.
    cells.resize(ColumnCount);
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(std::move(cells));
    endInsertRows();
    return row;
}

int ResultTableModel::appendRows(const QVector<LookupAnswer::Row>& rows)
{
    const int first = int(m_rows.size());
    // An empty batch returns the current count without signalling, because beginInsertRows needs
    // last to be at least first.
    if (rows.isEmpty())
        return first;
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const LookupAnswer::Row& row : rows)
        m_rows.append({QString::number(m_rows.size() + 1), row.number, row.province, row.city,
                       row.cardType, row.updateTime});
    endInsertRows();
    return first;
}

void ResultTableModel::setCell(int row, int column, const QString& text)
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= ColumnCount)
        return;
    m_rows[row][column] = text;
    emit dataChanged(index(row, column), index(row, column));
}

QString ResultTableModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= ColumnCount)
        return {};
    return m_rows.at(row).at(column);
}

void ResultTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void ResultTableModel::clear()
{
    // A reset tells views to drop every row at once, instead of one remove signal per row.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}
