// SPDX-License-Identifier: GPL-3.0-or-later
#include "SummaryWindow.h"

#include "numbers/ResultTableModel.h"
#include "platform/Platform.h"
#include "text/TextFile.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {

const QString promptTitle = QStringLiteral("提示");
const QString noDataText = QStringLiteral("没有数据");

QString grouped(int count)
{
    return QLocale(QLocale::English).toString(count);
}

} // namespace

SummaryWindow::SummaryWindow(const ResultTableModel& table, Platform& platform, QWidget* parent)
    : QWidget(parent), m_table(table), m_platform(platform)
{
    setObjectName(QStringLiteral("SummaryWindow"));
    setWindowFlag(Qt::Window);

    m_charts = new QWidget(this);
    m_charts->setObjectName(QStringLiteral("charts"));
    m_charts->setAccessibleName(QStringLiteral("统计图表"));
    auto* chartRow = new QHBoxLayout(m_charts);
    chartRow->setContentsMargins(0, 0, 0, 0);
    m_provinces = makeChart(QStringLiteral("provinceChart"), QStringLiteral("各省份号码数量"));
    m_carriers = makeChart(QStringLiteral("carrierChart"), QStringLiteral("各运营商号码数量"));
    chartRow->addWidget(m_provinces.view, 3);
    chartRow->addWidget(m_carriers.view, 2);

    m_save = new QPushButton(QStringLiteral("保存图片"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, &SummaryWindow::savePicture);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_charts, 1);
    layout->addLayout(buttons);
    resize(1100, 760);

    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setObjectName(QStringLiteral("redrawTimer"));
    m_redrawTimer->setSingleShot(true);
    m_redrawTimer->setInterval(RedrawIntervalMs);
    connect(m_redrawTimer, &QTimer::timeout, this, &SummaryWindow::redraw);
    connect(&m_table, &QAbstractItemModel::rowsInserted, this, &SummaryWindow::tableChanged);
    connect(&m_table, &QAbstractItemModel::rowsRemoved, this, &SummaryWindow::tableChanged);
    connect(&m_table, &QAbstractItemModel::modelReset, this, &SummaryWindow::tableChanged);
    connect(&m_table, &QAbstractItemModel::dataChanged, this, &SummaryWindow::tableChanged);
    redraw();
}

SummaryWindow::Chart SummaryWindow::makeChart(const QString& name, const QString& title)
{
    Chart made;
    made.chart = new QChart;
    made.chart->setTitle(title);
    made.chart->legend()->hide();
    made.chart->setAnimationOptions(QChart::NoAnimation);
    // Every pixel of height goes to the bars: thirty-odd provinces need it for their names.
    made.chart->setMargins(QMargins(4, 4, 12, 4));
    made.chart->layout()->setContentsMargins(0, 0, 0, 0);
    made.chart->setBackgroundRoundness(0);
    made.view = new QChartView(made.chart, m_charts);
    made.view->setObjectName(name);
    made.view->setAccessibleName(title);
    made.view->setRenderHint(QPainter::Antialiasing);
    made.noData = new QGraphicsSimpleTextItem(noDataText, made.chart);
    QFont font = made.noData->font();
    font.setPointSize(16);
    made.noData->setFont(font);
    made.noData->hide();
    QChart* chart = made.chart;
    QGraphicsSimpleTextItem* noData = made.noData;
    connect(chart, &QChart::plotAreaChanged, chart, [chart, noData](const QRectF& area) {
        noData->setPos(area.center() - noData->boundingRect().center());
    });
    return made;
}

void SummaryWindow::tableChanged()
{
    m_stale = true;
    if (isVisible() && !m_redrawTimer->isActive())
        m_redrawTimer->start();
}

void SummaryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stale)
        redraw();
}

void SummaryWindow::redraw()
{
    m_stale = false;
    ++m_redraws;
    m_shown = ResultSummary::of(m_table);
    setWindowTitle(QStringLiteral("统计汇总 - 共 %1 个号码").arg(grouped(m_shown.total)));
    draw(m_provinces, m_shown.provinces);
    draw(m_carriers, m_shown.carriers);
}

void SummaryWindow::draw(Chart& target, const QList<ResultSummary::Bar>& bars)
{
    QChart* chart = target.chart;
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    target.noData->setVisible(bars.isEmpty());
    target.view->setAccessibleDescription(bars.isEmpty() ? noDataText : QString());
    if (bars.isEmpty())
        return;

    // Horizontal bars read the province names; the first bar goes on top.
    auto* counts = new QBarSet(QStringLiteral("号码数量"));
    QStringList labels;
    int most = 0;
    for (auto bar = bars.crbegin(); bar != bars.crend(); ++bar) {
        counts->append(bar->count);
        labels.append(bar->label);
        most = std::max(most, bar->count);
    }
    // The theme writes bar labels in white, for labels inside the bar; ours stand beside it.
    counts->setLabelColor(chart->titleBrush().color());
    auto* series = new QHorizontalBarSeries;
    series->append(counts);
    series->setBarWidth(0.7);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    series->setLabelsPrecision(12); // a million shows as 1000000, not 1e+06
    chart->addSeries(series);

    auto* names = new QBarCategoryAxis;
    names->append(labels);
    names->setTruncateLabels(false); // "黑龙江" must not become "…"; the axis makes room
    // Thirty-odd provinces: a label taller than its bar is left out by the axis.
    QFont labelFont = names->labelsFont();
    labelFont.setPointSizeF(bars.size() > 12 ? 8 : 9);
    names->setLabelsFont(labelFont);
    chart->addAxis(names, Qt::AlignLeft);
    series->attachAxis(names);
    auto* values = new QValueAxis;
    values->setLabelFormat(QStringLiteral("%d"));
    // Room right of the longest bar for its count.
    values->setRange(0, std::max(1.0, most * 1.18));
    values->applyNiceNumbers();
    chart->addAxis(values, Qt::AlignBottom);
    series->attachAxis(values);
}

QImage SummaryWindow::picture() const
{
    return m_charts->grab().toImage();
}

void SummaryWindow::savePicture()
{
    const auto path = m_platform.saveFileName(
        this, QStringLiteral("请选择您要保存的位置"),
        {QStringLiteral("PNG图片（PNG）"), QStringLiteral("*.png")}, m_lastSaveName);
    if (!path) {
        m_platform.notify(this, QStringLiteral("已取消保存"), promptTitle,
                          Platform::Icon::Information);
        return;
    }
    m_lastSaveName = *path;

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QString failure;
    if (!picture().save(&buffer, "PNG"))
        failure = QStringLiteral("无法生成图片");
    else
        failure = TextFile::saveWhole(*path, png);
    if (!failure.isEmpty()) {
        m_platform.notify(this, QStringLiteral("保存图片失败：%1!").arg(failure), promptTitle,
                          Platform::Icon::Warning);
        emit statusText(QStringLiteral("保存图片失败：%1..").arg(failure));
        return;
    }
    m_platform.notify(this, QStringLiteral("成功保存图片!"), promptTitle,
                      Platform::Icon::Information);
    emit statusText(QStringLiteral("成功保存图片.."));
}
