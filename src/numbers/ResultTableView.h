// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QTableView>
#include <utility>

class ResultTableModel;

// ListView1: the result table in report view, one line per row, whole rows selected. A table
// view, not a tree: a tree lays out every row again on each insert, which a million rows
// cannot afford.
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
    void fitRows(int first, int last);
    void fitColumn(int column, int row);
    void refit();
    void placeLastColumn();
    int typeTextWidth(QStringView type);

    ResultTableModel* m_results;
    int m_extraWidth = 0;
    // The longest ID and the widest card type so far, so each new row costs a compare.
    qsizetype m_longestId = 0;
    int m_widestType = 0;
    QList<std::pair<QString, int>> m_typeWidths; // the few distinct card types, measured once
    bool m_followNewest = true; // the user has not scrolled away from the newest row
};
