// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultOrder.h"
#include "ResultTable.h"

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <atomic>
#include <memory>
#include <optional>

// The result table for its view: the rows of a ResultTable, and the signals a view needs when
// they change. The view may show them sorted by a column and narrowed by a filter: the rows it
// shows are "view rows", in the order it shows them, while table() keeps every row in the order
// they came. A sort or filter is computed by a worker from a copy of the table, and the view
// takes it when it is ready; a newer request makes an older one moot.
class ResultTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using Column = ResultTable::Column;
    using enum ResultColumns::Name;
    static constexpr int ColumnCount = ResultTable::ColumnCount;
    static const QStringList& columnHeaders() { return ResultTable::columnHeaders(); }

    using QAbstractTableModel::QAbstractTableModel;
    ~ResultTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // As ResultTable's, telling the view. Rows appended under a sort or filter are shown at the
    // end when the filter takes them; the sort is let go when they do not follow it.
    int appendRows(const QVector<ResultRow>& rows);
    // Adds rows the view is told of at the next publishRows() or appendRows(): a fast run adds
    // rows after each short slice of work, but has the view take them only now and then.
    void stageRows(const QVector<ResultRow>& rows);
    void publishRows();
    void reserve(qsizetype more);
    void fit();
    // Removes the view's row `row` from the table.
    void removeRowAt(int row);
    // The table's row `tableRow` (not the view's) takes `answer`'s cells in place, keeping its ID
    // and its place in the view: a row looked up again. `rows` are table rows in ascending
    // order, -1 for an answer to leave out; in the table's order the view is told once for each
    // run of adjacent rows, not once for the whole span between them.
    void replaceRow(int tableRow, const ResultRow& answer);
    void replaceRows(const QVector<int>& rows, const QVector<ResultRow>& answers);
    // Empties the table and lets go of the sort and the filter.
    void clear();

    // Asks for the view's order: a column (-1: the order the rows came in) and a filter on the
    // province, city and carrier (empty: none). The view changes once a worker has computed it.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void setFilter(const QString& text);
    // The sort and filter the view shows now: column -1 and an empty text when none.
    int sortColumn() const { return m_shownRequest.column; }
    Qt::SortOrder sortOrder() const
    {
        return m_shownRequest.descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    const QString& filterText() const { return m_shownRequest.filter; }
    bool isFiltered() const { return m_shownRequest.filtered(); }
    // A sort or filter asked for is being computed.
    bool isOrdering() const { return m_job != nullptr; }

    // By view row.
    QString cell(int row, int column) const { return m_table.cell(tableRow(row), column); }
    QStringView cellView(int row, int column, QString& scratch) const
    {
        return m_table.cellView(tableRow(row), column, scratch);
    }
    QStringList row(int row) const { return m_table.row(tableRow(row)); }
    quint32 textIndex(int row, int column) const
    {
        return m_table.textIndex(tableRow(row), column);
    }
    // How many shown rows hold each distinct text of `column`, indexed like textAt().
    QVector<int> textCounts(int column) const;
    const QString& textAt(qsizetype index) const { return m_table.textAt(index); }
    // The table's row the view shows at `row`, -1 for none; and back, -1 for a row not shown.
    int tableRow(int row) const;
    int viewRow(int tableRow) const;

    // Every row, in the order they came.
    const ResultTable& table() const { return m_table; }

    // The rows the view shows now, for a reader on another thread while this table goes on
    // changing: copies that share their buffers until one side changes them. table() gathers the
    // rows in the view's order where it is called, so a worker does that, not the window.
    class ShownRows {
    public:
        ResultTable table() const
        {
            if (m_order)
                return m_table.subset(*m_order);
            ResultTable rows = m_table;
            rows.truncate(m_rows);
            return rows;
        }

    private:
        friend class ResultTableModel;
        ResultTable m_table;
        std::optional<QVector<int>> m_order; // none: the first m_rows rows, in the table's order
        int m_rows = 0;
    };
    ShownRows shownRows() const;
    // The same, gathered at once.
    ResultTable snapshot() const { return shownRows().table(); }

    // A cell as the view draws it: the head of a very long one.
    static QString shownText(QStringView text);

signals:
    // Rows `first` to `last` of the table were added or changed, shown or not.
    void tableRowsWritten(int first, int last);
    // The table's row `tableRow` was removed: the rows after it moved up one.
    void tableRowRemoved(int tableRow);
    // The view's rows are replaced by a newly computed order: a model reset between the two.
    void rowsAboutToBeSwapped();
    void rowsSwapped();
    // The view's sort was let go (rows came that do not follow it, or the table was emptied): a
    // header shows none.
    void sortDropped();
    // clear() let go of the filter.
    void filterCleared();

private:
    using Outcome = std::optional<ResultOrder::Shown>;

    void request(const ResultOrder::Request& wanted);
    void startJob();
    void jobDone();
    void show(ResultOrder::Shown shown, const ResultOrder::Request& request, int coveredRows);
    void showTableOrder();
    // The rows from `first` to `end` (not included) of the table the filter shows.
    QVector<int> newlyShown(int first, int end);
    // Whether `added` may follow the shown rows in the view's sort.
    bool followsOrder(const QVector<int>& added) const;
    void dropSort();
    // The rows the view has been told of: all but the staged ones.
    int published() const { return m_table.rowCount() - m_staged; }

    ResultTable m_table;
    int m_staged = 0; // rows at the table's end the view has not been told of yet
    // Whether m_shown holds the view's rows; the table's own order otherwise.
    bool m_ordered = false;
    QVector<int> m_shown;
    mutable QVector<int> m_viewRows; // by table row, built when first asked for
    mutable bool m_viewRowsKnown = false;
    ResultOrder::Request m_request;      // asked for last
    ResultOrder::Request m_shownRequest; // what the view shows
    ResultOrder::Filter m_filter;        // m_shownRequest's
    ResultOrder::Sorting m_sorting;      // m_shownRequest's

    QFutureWatcher<Outcome>* m_job = nullptr;
    ResultOrder::Request m_jobRequest;
    int m_jobRows = 0;       // the rows of the worker's copy
    bool m_jobStale = false; // rows left the table since the copy, so its row numbers moved
    std::shared_ptr<std::atomic<bool>> m_cancel;
};
