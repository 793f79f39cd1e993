#include "ResultTableView.h"

#include "ResultTableModel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <array>

ResultTableView::ResultTableView(QWidget* parent)
    : QTreeView(parent), m_results(new ResultTableModel(this))
{
    setModel(m_results);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Column widths of the design, in pixels at 96 dpi.
    constexpr std::array<int, ResultTableModel::ColumnCount> widths = {33, 120, 120, 120, 100, 147};
    for (int column = 0; column < ResultTableModel::ColumnCount; ++column)
        setColumnWidth(column, widths[std::size_t(column)]);
}

void ResultTableView::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        emit rightPressed(event->globalPosition().toPoint());
}
