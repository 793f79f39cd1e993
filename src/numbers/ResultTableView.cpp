// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableView.h"

#include "tables/ResultColumns.h"
#include "tables/ResultTableModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionHeader>
#include <algorithm>

namespace {

// The column's width in the design, in pixels at 96 dpi.
constexpr int designWidth(int column)
{
    return ResultColumns::all[std::size_t(column)].designWidth;
}
// A card type from a service gone wrong may be a whole paragraph: past this it is cut after all.
constexpr int widestFittedColumn = 480;

// The column headers, measured in the face they are drawn in. A header measures in bold in case
// a section is highlighted; these never are, and loading the bold faces slows the first frame.
class ReportHeader final : public QHeaderView {
public:
    explicit ReportHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.section = logicalIndex;
        option.fontMetrics = fontMetrics();
        option.text = model()->headerData(logicalIndex, orientation()).toString();
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    }
};

} // namespace

ResultTableView::ResultTableView(ResultTableModel* results, QWidget* parent)
    : QTableView(parent), m_results(results)
{
    setHorizontalHeader(new ReportHeader(this));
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
    for (int column = 0; column < ResultTableModel::ColumnCount; ++column)
        setColumnWidth(column, designWidth(column));
    // The rows come in the order they were looked up until a header is clicked.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    connect(m_results, &ResultTableModel::sortDropped, this, [this] {
        // Not a request: the model has let go of the sort already.
        const QSignalBlocker quiet(horizontalHeader());
        horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    });
    // IDs and card types are short and must be read whole: their columns grow to fit.
    connect(m_results, &ResultTableModel::tableRowsWritten, this, &ResultTableView::fitRows);
    connect(m_results, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_swapping)
            refit();
    });
    // A new order keeps the selected row selected and in sight, where the view still shows it.
    connect(m_results, &ResultTableModel::rowsAboutToBeSwapped, this,
            &ResultTableView::keepSelectedRow);
    connect(m_results, &ResultTableModel::rowsSwapped, this, &ResultTableView::selectKeptRow);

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

void ResultTableView::setExtraWidth(int extra)
{
    m_extraWidth = std::max(0, extra);
    placeLastColumn();
}

// The last column takes the window's extra width, and gives up what the grown columns took,
// down to the room a full time needs, so the table stays within its view where it can.
void ResultTableView::placeLastColumn()
{
    const int last = ResultTableModel::ColumnCount - 1;
    int grown = 0;
    for (const int column : {int(ResultTableModel::Id), int(ResultTableModel::CardType)})
        grown += columnWidth(column) - designWidth(column);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int fullTime =
        fontMetrics().horizontalAdvance(QStringLiteral("2026/12/31 23:59:59")) + 2 * margin;
    setColumnWidth(last, std::max(designWidth(last) + m_extraWidth - grown,
                                  std::min(fullTime, designWidth(last))));
}

void ResultTableView::fitRows(int first, int last)
{
    const ResultTable& table = m_results->table();
    QString scratch;
    for (int row = first; row <= last; ++row) {
        const QStringView id = table.cellView(row, ResultTableModel::Id, scratch);
        if (id.size() > m_longestId) {
            m_longestId = id.size();
            fitColumn(ResultTableModel::Id, id);
        }
        const QStringView type = table.cellView(row, ResultTableModel::CardType, scratch);
        const int typeWidth = typeTextWidth(type);
        if (typeWidth > m_widestType) {
            m_widestType = typeWidth;
            fitColumn(ResultTableModel::CardType, type);
        }
    }
}

// Wide enough for `text` in a cell as the view draws it, never narrower than designed.
void ResultTableView::fitColumn(int column, QStringView text)
{
    QStyleOptionViewItem cell;
    initViewItemOption(&cell);
    cell.features |= QStyleOptionViewItem::HasDisplay;
    cell.text = ResultTableModel::shownText(text);
    const int needed =
        std::min(style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), this).width(),
                 widestFittedColumn);
    if (needed > columnWidth(column)) {
        setColumnWidth(column, needed);
        placeLastColumn();
    }
}

void ResultTableView::refit()
{
    m_longestId = 0;
    m_widestType = 0;
    m_typeWidths.clear();
    for (const int column : {int(ResultTableModel::Id), int(ResultTableModel::CardType)})
        setColumnWidth(column, designWidth(column));
    placeLastColumn();
    if (m_results->table().rowCount() > 0)
        fitRows(0, m_results->table().rowCount() - 1);
}

void ResultTableView::keepSelectedRow()
{
    m_swapping = true;
    const QModelIndexList selected = selectionModel()->selectedRows();
    m_keptRow = selected.isEmpty() ? -1 : m_results->tableRow(selected.constFirst().row());
}

void ResultTableView::selectKeptRow()
{
    m_swapping = false;
    const int row = m_results->viewRow(std::exchange(m_keptRow, -1));
    if (row < 0) {
        scrollToTop();
        return;
    }
    selectRow(row);
    scrollTo(m_results->index(row, 0), QAbstractItemView::PositionAtCenter);
}

int ResultTableView::typeTextWidth(QStringView type)
{
    for (const auto& [text, width] : m_typeWidths)
        if (text == type)
            return width;
    const int width = fontMetrics().horizontalAdvance(type.toString());
    // Remote services may send any text; past a few dozen kinds, measure without keeping.
    if (m_typeWidths.size() < 64)
        m_typeWidths.append({type.toString(), width});
    return width;
}

void ResultTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void ResultTableView::mousePressEvent(QMouseEvent* event)
{
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        emit rightPressed(event->globalPosition().toPoint());
}
