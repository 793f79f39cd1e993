// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableModel.h"

#include <QtConcurrent/QtConcurrentRun>

ResultTableModel::~ResultTableModel()
{
    // The worker ends at its next look and its rows are dropped.
    if (m_cancel)
        m_cancel->store(true);
}

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_ordered ? int(m_shown.size()) : published();
}

int ResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ResultTableModel::shownText(QStringView text)
{
    // Laying out megabytes of one cell at every repaint would freeze the window; copies and
    // exports read the whole text through cell().
    constexpr qsizetype shownLength = 256;
    return text.size() <= shownLength ? text.toString()
                                      : text.first(shownLength).toString() + QChar(0x2026);
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    QString scratch;
    return shownText(cellView(index.row(), index.column(), scratch));
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return columnHeaders().at(section);
}

int ResultTableModel::tableRow(int row) const
{
    if (m_ordered)
        return m_shown.value(row, -1);
    return row >= 0 && row < published() ? row : -1;
}

int ResultTableModel::viewRow(int tableRow) const
{
    if (tableRow < 0 || tableRow >= m_table.rowCount())
        return -1;
    if (!m_ordered)
        return tableRow < published() ? tableRow : -1;
    if (!m_viewRowsKnown) {
        m_viewRows.fill(-1, m_table.rowCount());
        for (int row = 0; row < m_shown.size(); ++row)
            m_viewRows[m_shown[row]] = row;
        m_viewRowsKnown = true;
    }
    return m_viewRows.at(tableRow);
}

QVector<int> ResultTableModel::textCounts(int column) const
{
    if (!m_ordered && m_staged == 0)
        return m_table.textCounts(column);
    if (column < 0 || column >= ResultTable::StoredColumnCount ||
        ResultColumns::all[column].kept != Kept::Text)
        return {};
    QVector<int> counts(m_table.textCount(), 0);
    // Staged rows are counted when the view is told of them, as a reader of rowsInserted does.
    if (!m_ordered) {
        for (int row = 0, end = published(); row < end; ++row)
            ++counts[m_table.textIndex(row, column)];
        return counts;
    }
    for (const int row : m_shown)
        ++counts[m_table.textIndex(row, column)];
    return counts;
}

ResultTableModel::ShownRows ResultTableModel::shownRows() const
{
    ShownRows shown;
    shown.m_table = m_table;
    // Rows staged at the end are not shown yet.
    shown.m_rows = published();
    if (m_ordered)
        shown.m_order = m_shown;
    return shown;
}

void ResultTableModel::reserve(qsizetype more)
{
    m_table.reserve(more);
}

void ResultTableModel::fit()
{
    m_table.fit();
}

QVector<int> ResultTableModel::newlyShown(int first, int end)
{
    QVector<int> shown;
    for (int row = first; row < end; ++row)
        if (m_filter.matches(m_table, row))
            shown.append(row);
    return shown;
}

bool ResultTableModel::followsOrder(const QVector<int>& added) const
{
    if (!m_shownRequest.sorted())
        return true;
    int last = m_shown.isEmpty() ? -1 : m_shown.constLast();
    for (const int row : added) {
        if (last >= 0 && !m_sorting.inOrder(m_table, last, row))
            return false;
        last = row;
    }
    return true;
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
    m_viewRowsKnown = false;
}

void ResultTableModel::publishRows()
{
    if (m_staged == 0)
        return;
    // The rows are in the table already; the view counts them from the moment it is told.
    const int first = published();
    const int end = m_table.rowCount();
    if (!m_ordered) {
        beginInsertRows({}, first, end - 1);
        m_staged = 0;
        endInsertRows();
    } else {
        m_staged = 0;
        m_viewRowsKnown = false;
        const QVector<int> added = newlyShown(first, end);
        const bool keepsOrder = followsOrder(added);
        if (!added.isEmpty()) {
            const int shown = int(m_shown.size());
            beginInsertRows({}, shown, shown + int(added.size()) - 1);
            m_shown.append(added);
            endInsertRows();
        }
        if (!keepsOrder)
            dropSort();
    }
    emit tableRowsWritten(first, end - 1);
}

void ResultTableModel::removeRowAt(int row)
{
    const int removed = tableRow(row);
    if (removed < 0)
        return;
    beginRemoveRows({}, row, row);
    m_table.removeRowAt(removed);
    if (m_ordered) {
        m_shown.removeAt(row);
        for (int& shown : m_shown)
            shown -= shown > removed;
    }
    m_viewRowsKnown = false;
    endRemoveRows();
    emit tableRowRemoved(removed);
    // The worker's row numbers are those before the remove.
    m_jobStale = m_job != nullptr;
}

void ResultTableModel::replaceRow(int tableRow, const ResultRow& answer)
{
    replaceRows({tableRow}, {answer});
}

void ResultTableModel::replaceRows(const QVector<int>& rows, const QVector<ResultRow>& answers)
{
    const qsizetype count = std::min(rows.size(), answers.size());
    const int tableRows = m_table.rowCount();
    const int column = m_shownRequest.column;
    bool leftTheSort = false;
    int shownChanged = 0;
    int shownRow = -1; // the view's row of one that changed
    for (qsizetype first = 0; first < count;) {
        if (rows[first] < 0 || rows[first] >= tableRows) {
            ++first;
            continue;
        }
        qsizetype end = first + 1;
        while (end < count && rows[end] == rows[end - 1] + 1 && rows[end] < tableRows)
            ++end;
        for (qsizetype i = first; i < end; ++i) {
            const QString before = column >= 0 ? m_table.cell(rows[i], column) : QString();
            m_table.replaceRow(rows[i], answers[i]);
            // It keeps its place; a sort by a cell it changed no longer holds.
            leftTheSort = leftTheSort || (column >= 0 && m_table.cell(rows[i], column) != before);
            // A worker ordering the rows has their old cells: it is set to work again.
            m_jobStale = m_jobStale || m_job != nullptr;
            if (m_ordered)
                if (const int row = viewRow(rows[i]); row >= 0) {
                    ++shownChanged;
                    shownRow = row;
                }
        }
        emit tableRowsWritten(rows[first], rows[end - 1]);
        // In the table's order a run of rows is a run of the view's, staged ones not yet shown.
        if (const int last = std::min(rows[end - 1], published() - 1);
            !m_ordered && rows[first] <= last)
            emit dataChanged(index(rows[first], 0), index(last, ColumnCount - 1));
        first = end;
    }
    // In another order the rows lie anywhere: the view draws what it shows again.
    if (shownChanged == 1)
        emit dataChanged(index(shownRow, 0), index(shownRow, ColumnCount - 1));
    else if (shownChanged > 1)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    if (leftTheSort)
        dropSort();
}

void ResultTableModel::clear()
{
    if (m_job) {
        m_cancel->store(true);
        m_jobStale = true;
    }
    const bool sorted = m_request.sorted() || m_shownRequest.sorted();
    const bool filtered = m_request.filtered() || m_shownRequest.filtered();
    beginResetModel();
    m_table = {};
    m_staged = 0;
    m_ordered = false;
    m_shown = {};
    m_viewRowsKnown = false;
    m_request = m_shownRequest = {};
    m_filter = ResultOrder::Filter();
    m_sorting = {};
    endResetModel();
    if (sorted)
        emit sortDropped();
    if (filtered)
        emit filterCleared();
}

void ResultTableModel::sort(int column, Qt::SortOrder order)
{
    ResultOrder::Request wanted = m_request;
    wanted.column = column >= 0 && column < ColumnCount ? column : -1;
    wanted.descending = wanted.column >= 0 && order == Qt::DescendingOrder;
    request(wanted);
}

void ResultTableModel::setFilter(const QString& text)
{
    ResultOrder::Request wanted = m_request;
    wanted.filter = text.simplified();
    request(wanted);
}

void ResultTableModel::request(const ResultOrder::Request& wanted)
{
    m_request = wanted;
    if (m_job) {
        // Its end takes up the newest request.
        if (m_jobRequest != wanted)
            m_cancel->store(true);
        return;
    }
    if (m_shownRequest == wanted)
        return;
    if (!wanted.sorted() && !wanted.filtered())
        showTableOrder();
    else
        startJob();
}

void ResultTableModel::startJob()
{
    // The worker's rows are those the view has been told of.
    publishRows();
    m_jobRequest = m_request;
    m_jobRows = m_table.rowCount();
    m_jobStale = false;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // The copy shares the table's buffers: a batch appending meanwhile copies them once.
    m_job = new QFutureWatcher<Outcome>(this);
    connect(m_job, &QFutureWatcherBase::finished, this, &ResultTableModel::jobDone);
    m_job->setFuture(
        QtConcurrent::run([table = m_table, request = m_request, cancel = m_cancel]() -> Outcome {
            return ResultOrder::shownRows(table, request, *cancel);
        }));
}

void ResultTableModel::jobDone()
{
    QFutureWatcher<Outcome>* job = std::exchange(m_job, nullptr);
    job->deleteLater();
    Outcome outcome = job->result();
    if (outcome && !m_jobStale && m_jobRequest == m_request) {
        show(std::move(*outcome), m_jobRequest, m_jobRows);
        return;
    }
    request(m_request);
}

void ResultTableModel::show(ResultOrder::Shown shown, const ResultOrder::Request& request,
                            int coveredRows)
{
    emit rowsAboutToBeSwapped();
    beginResetModel();
    m_ordered = true;
    m_shown = std::move(shown.rows);
    m_viewRowsKnown = false;
    m_shownRequest = request;
    m_filter = ResultOrder::Filter(request.filter);
    m_sorting = std::move(shown.sorting);
    // Rows a batch appended while the worker ran follow, as they would have come.
    const QVector<int> added = newlyShown(coveredRows, published());
    const bool keepsOrder = followsOrder(added);
    m_shown.append(added);
    endResetModel();
    emit rowsSwapped();
    if (!keepsOrder)
        dropSort();
}

void ResultTableModel::showTableOrder()
{
    emit rowsAboutToBeSwapped();
    beginResetModel();
    m_ordered = false;
    m_shown = {};
    m_viewRowsKnown = false;
    m_shownRequest = {};
    m_filter = ResultOrder::Filter();
    m_sorting = {};
    endResetModel();
    emit rowsSwapped();
}

void ResultTableModel::dropSort()
{
    if (!m_shownRequest.sorted())
        return;
    const bool asked = m_request.column == m_shownRequest.column &&
                       m_request.descending == m_shownRequest.descending;
    m_shownRequest.column = -1;
    m_shownRequest.descending = false;
    m_sorting = {};
    if (!asked)
        return; // another sort is on its way
    m_request.column = -1;
    m_request.descending = false;
    if (m_job && m_jobRequest != m_request)
        m_cancel->store(true);
    emit sortDropped();
}
