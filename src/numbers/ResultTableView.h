// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTableView>

class ResultTableModel;

// ListView1: the result table in report view, one line per row, whole rows selected. A table
// view, not a tree: a tree lays out every row again on each insert, which a million rows
// cannot afford.
class ResultTableView final : public QTableView {
    Q_OBJECT
public:
    explicit ResultTableView(QWidget* parent = nullptr);

    ResultTableModel* results() const { return m_results; }

signals:
    void rightPressed(const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ResultTableModel* m_results;
    bool m_followNewest = true; // the user has not scrolled away from the newest row
};
