// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QTableView>
#include <utility>

class ResultTableModel;

// ListView1: the result table in report view, one line per row, whole rows selected. A table
// view, not a tree: a tree lays out every row again on each insert, which a million rows
// cannot afford. A click on a column's header sorts by it, a second one the other way.
class ResultTableView final : public QTableView {
    Q_OBJECT
public:
    // Shows `results`, which its owner keeps for as long as the view.
    explicit ResultTableView(ResultTableModel* results, QWidget* parent = nullptr);

    ResultTableModel* results() const { return m_results; }
    // What the window has grown beyond its designed size: the last column takes it.
    void setExtraWidth(int extra);

signals:
    void rightPressed(const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // By table row: the grown columns fit every row, shown or not, so a filter or sort never
    // changes them.
    void fitRows(int first, int last);
    void fitColumn(int column, QStringView text);
    void refit();
    void placeLastColumn();
    int typeTextWidth(QStringView type);
    void keepSelectedRow();
    void selectKeptRow();

    ResultTableModel* m_results;
    int m_extraWidth = 0;
    // The longest ID and the widest card type so far, so each new row costs a compare.
    qsizetype m_longestId = 0;
    int m_widestType = 0;
    QList<std::pair<QString, int>> m_typeWidths; // the few distinct card types, measured once
    bool m_followNewest = true; // the user has not scrolled away from the newest row
    bool m_swapping = false;    // the model swaps in a new order: no row came, the widths hold
    int m_keptRow = -1;         // the table row selected before the swap
};
