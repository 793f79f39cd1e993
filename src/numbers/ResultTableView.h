#pragma once

#include <QTreeView>

class ResultTableModel;

// ListView1: the result table in report view, one line per row, whole rows selected.
class ResultTableView final : public QTreeView {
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
};
