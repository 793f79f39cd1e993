// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableView.h"

#include "ResultTableModel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <array>

ResultTableView::ResultTableView(QWidget* parent)
    : QTableView(parent), m_results(new ResultTableModel(this))
{
    setModel(m_results);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    // Rows of one height, as a report view has them; no row is ever measured.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsMovable(false);
    // Column widths of the design, in pixels at 96 dpi.
    constexpr std::array<int, ResultTableModel::ColumnCount> widths = {33, 120, 120, 120, 100, 147};
    for (int column = 0; column < ResultTableModel::ColumnCount; ++column)
        setColumnWidth(column, widths[std::size_t(column)]);

    // New rows keep the newest one in sight, unless the user has scrolled away from it.
    connect(m_results, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = verticalScrollBar();
        m_followNewest = bar->value() == bar->maximum();
    });
    connect(m_results, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_followNewest)
            scrollToBottom();
    });
}

void ResultTableView::mousePressEvent(QMouseEvent* event)
{
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        emit rightPressed(event->globalPosition().toPoint());
}
