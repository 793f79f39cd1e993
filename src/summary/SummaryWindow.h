// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Notice.h"
#include "tables/ResultSummary.h"

#include <QImage>
#include <QWidget>

class QChart;
class QChartView;
class QBarCategoryAxis;
class QBarSet;
class QGraphicsSimpleTextItem;
class QHorizontalBarSeries;
class QLabel;
class QPushButton;
class QValueAxis;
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

    int redrawCount() const { return m_redraws; }
    // Both charts under the title with the total, as "保存图片" writes it.
    QImage picture() const;

    void savePicture(); // "保存图片"

signals:
    void statusText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One series, set and pair of axes a chart keeps for its life: a redraw changes values and
    // labels, it does not build the chart again.
    struct Chart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QGraphicsSimpleTextItem* noData = nullptr;
        QHorizontalBarSeries* series = nullptr;
        QBarSet* counts = nullptr;
        QBarCategoryAxis* names = nullptr;
        QValueAxis* values = nullptr;
        QStringList labels; // as the axis holds them, top bar last
    };

    Chart makeChart(const QString& name, const QString& title);
    void rowsAdded(int first, int last);
    void rowsLeaving(int first, int last);
    void count(int first, int last, int step);
    void recountLater();
    void tableChanged();
    void redraw();
    static void draw(Chart& chart, const QList<ResultSummary::Bar>& bars);

    const ResultTableModel& m_table;
    Platform& m_platform;
    Notice m_notice;
    QWidget* m_charts = nullptr;
    QLabel* m_title = nullptr;
    Chart m_provinces;
    Chart m_carriers;
    QPushButton* m_save = nullptr;
    QTimer* m_redrawTimer = nullptr;
    bool m_stale = true;
    // Rows counted as they come and go, by text index; a changed cell or a reset counts the table
    // again at the next redraw.
    QVector<int> m_provinceCounts;
    QVector<int> m_carrierCounts;
    bool m_recount = true;
    int m_redraws = 0;
    QString m_lastSaveName;
};
