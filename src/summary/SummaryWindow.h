// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "numbers/ResultSummary.h"

#include <QImage>
#include <QWidget>

class Platform;
class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QPushButton;
class QTimer;
class ResultTableModel;

// "统计汇总": the result table counted by province and by carrier, as two bar charts that
// follow the table while a batch fills it.
class SummaryWindow final : public QWidget {
    Q_OBJECT
public:
    // A batch adds thousands of rows a second; the charts are drawn again at most this often.
    static constexpr int RedrawIntervalMs = 500;

    SummaryWindow(const ResultTableModel& table, Platform& platform, QWidget* parent = nullptr);

    // What the charts show now.
    const ResultSummary::Summary& shown() const { return m_shown; }
    int redrawCount() const { return m_redraws; }
    // Both charts as one picture, as "保存图片" writes it.
    QImage picture() const;

    void savePicture(); // "保存图片"

signals:
    void statusText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Chart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QGraphicsSimpleTextItem* noData = nullptr;
    };

    Chart makeChart(const QString& name, const QString& title);
    void tableChanged();
    void redraw();
    static void draw(Chart& chart, const QList<ResultSummary::Bar>& bars);

    const ResultTableModel& m_table;
    Platform& m_platform;
    QWidget* m_charts = nullptr;
    Chart m_provinces;
    Chart m_carriers;
    QPushButton* m_save = nullptr;
    QTimer* m_redrawTimer = nullptr;
    bool m_stale = true;
    int m_redraws = 0;
    ResultSummary::Summary m_shown;
    QString m_lastSaveName;
};
