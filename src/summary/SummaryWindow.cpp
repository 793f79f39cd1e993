// SPDX-License-Identifier: GPL-3.0-or-later
#include "SummaryWindow.h"

#include "SummaryModule.h"
#include "tables/ResultTableModel.h"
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
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <type_traits>

namespace {

// This text is shown both over an empty chart and as that chart's accessible description.
const QString noDataText = QStringLiteral("没有数据");

// Counts read 1,234,567 in the title, on the bars and along the axis alike.
const QLocale groupedLocale(QLocale::English);

// The fixed English locale groups thousands with commas whatever the system locale, so 1234567
// reads 1,234,567.
QString grouped(int count)
{
    return groupedLocale.toString(count);
}

} // namespace

// Builds the picture widget (a title over two charts), the save button and the redraw timer, then
// wires up the table's signals. Texts from Notice leave as the statusText signal.
SummaryWindow::SummaryWindow(const ResultTableModel& table, Platform& platform, QWidget* parent)
    : QWidget(parent), m_table(table), m_platform(platform),
      m_notice(platform, [this](const QString& text) { emit statusText(text); })
{
    setObjectName(QStringLiteral("SummaryWindow"));
    // Makes this a top-level window of its own even though it has a parent.
    setWindowFlag(Qt::Window);

    // The save button lies outside this widget, so picture() grabs only the title and the charts.
    m_charts = new QWidget(this);
    m_charts->setObjectName(QStringLiteral("charts"));
    m_charts->setAccessibleName(QStringLiteral("统计图表"));
    auto* pictureLayout = new QVBoxLayout(m_charts);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    // The title is part of the picture, so a saved file says how many numbers it counts.
    m_title = new QLabel(m_charts);
    m_title->setObjectName(QStringLiteral("pictureTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    pictureLayout->addWidget(m_title);
    auto* chartRow = new QHBoxLayout;
    chartRow->setContentsMargins(0, 0, 0, 0);
    pictureLayout->addLayout(chartRow, 1);
    m_provinces = makeChart(QStringLiteral("provinceChart"), QStringLiteral("各省份号码数量"));
    m_carriers = makeChart(QStringLiteral("carrierChart"), QStringLiteral("各运营商号码数量"));
    // With stretch 3 to 2, the province chart gets three fifths of the row's width.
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

    // The timer is single-shot and is not restarted while it runs. During a batch, a redraw
    // therefore comes at most every RedrawIntervalMs instead of waiting for the rows to stop.
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setObjectName(QStringLiteral("redrawTimer"));
    m_redrawTimer->setSingleShot(true);
    m_redrawTimer->setInterval(RedrawIntervalMs);
    connect(m_redrawTimer, &QTimer::timeout, this, &SummaryWindow::redraw);
    // Added rows are counted after insertion and leaving rows before removal, while each row is
    // still readable. rowsRemoved only schedules the redraw.
    connect(&m_table, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsAdded(first, last); });
    connect(&m_table, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { rowsLeaving(first, last); });
    connect(&m_table, &QAbstractItemModel::rowsRemoved, this, &SummaryWindow::tableChanged);
    // A reset or a changed cell cannot be counted row by row, so the whole table is counted again.
    connect(&m_table, &QAbstractItemModel::modelReset, this, &SummaryWindow::recountLater);
    connect(&m_table, &QAbstractItemModel::dataChanged, this, &SummaryWindow::recountLater);
    // m_recount starts true, so this first redraw counts the whole table.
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
    made.chart->setLocale(groupedLocale);
    made.chart->setLocalizeNumbers(true);
    made.view = new QChartView(made.chart, m_charts);
    made.view->setObjectName(name);
    made.view->setAccessibleName(title);
    made.view->setRenderHint(QPainter::Antialiasing);
    // The placeholder is a child of the chart, hidden until draw finds no bars.
    made.noData = new QGraphicsSimpleTextItem(noDataText, made.chart);
    QFont font = made.noData->font();
    font.setPointSize(16);
    made.noData->setFont(font);
    made.noData->hide();
    QChart* chart = made.chart;
    QGraphicsSimpleTextItem* noData = made.noData;
    // Keeps the placeholder centred whenever the plot area moves or resizes; draw centres it too.
    connect(chart, &QChart::plotAreaChanged, chart, [chart, noData](const QRectF& area) {
        noData->setPos(area.center() - noData->boundingRect().center());
    });

    made.counts = new QBarSet(QStringLiteral("号码数量"));
    // The theme writes bar labels in white, for labels inside the bar; ours stand beside it.
    made.counts->setLabelColor(chart->titleBrush().color());
    made.series = new QHorizontalBarSeries;
    made.series->append(made.counts);
    made.series->setBarWidth(0.7);
    made.series->setLabelsVisible(true);
    made.series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    made.series->setLabelsFormat(QStringLiteral("@value"));
    made.series->setLabelsPrecision(12); // a million shows as 1,000,000, not 1e+06
    chart->addSeries(made.series);
    made.names = new QBarCategoryAxis;
    made.names->setTruncateLabels(false); // "黑龙江" must not become "…"; the axis makes room
    chart->addAxis(made.names, Qt::AlignLeft);
    made.series->attachAxis(made.names);
    made.values = new QValueAxis;
    // %d keeps the axis ticks whole numbers.
    made.values->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(made.values, Qt::AlignBottom);
    made.series->attachAxis(made.values);
    return made;
}

void SummaryWindow::rowsAdded(int first, int last)
{
    count(first, last, 1);
    tableChanged();
}

// This only counts; the rowsRemoved signal that follows schedules the redraw.
void SummaryWindow::rowsLeaving(int first, int last)
{
    count(first, last, -1);
}

// step is +1 for added rows and -1 for leaving ones. A text index past the end grows the list:
// index 5 in a list of 3 resizes it to 6, then counts[5] += step.
void SummaryWindow::count(int first, int last, int step)
{
    if (m_recount)
        return; // the whole table is counted at the next redraw
    const auto add = [step](QVector<int>& counts, quint32 index) {
        if (index >= quint32(counts.size()))
            counts.resize(index + 1);
        counts[index] += step;
    };
    for (int row = first; row <= last; ++row) {
        add(m_provinceCounts, m_table.textIndex(row, ResultTableModel::Province));
        add(m_carrierCounts, m_table.textIndex(row, ResultTableModel::CardType));
    }
}

void SummaryWindow::recountLater()
{
    m_recount = true;
    tableChanged();
}

// Marks the charts stale. A hidden window starts no timer and redraws in showEvent instead.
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

// Clears m_stale first and takes whole-table counts when a recount is pending. The counts then go
// to ResultSummary::of for the bars.
void SummaryWindow::redraw()
{
    m_stale = false;
    ++m_redraws;
    if (m_recount) {
        m_provinceCounts = m_table.textCounts(ResultTableModel::Province);
        m_carrierCounts = m_table.textCounts(ResultTableModel::CardType);
        m_recount = false;
    }
    const ResultSummary::Summary shown =
        ResultSummary::of(m_table.table(), m_table.rowCount(), m_provinceCounts, m_carrierCounts);
    // Counts what the table shows; a filter is named, so a saved picture says what it counts.
    QString title = QStringLiteral("统计汇总 - 共 %1 个号码").arg(grouped(shown.total));
    if (m_table.isFiltered())
        title += QStringLiteral("（筛选：%1）").arg(m_table.filterText());
    setWindowTitle(title);
    m_title->setText(title);
    draw(m_provinces, shown.provinces);
    draw(m_carriers, shown.carriers);
}

// With no bars, the series and both axes hide and the placeholder shows. Either way, the axis
// labels and bar values are then brought up to date with the new bars.
void SummaryWindow::draw(Chart& target, const QList<ResultSummary::Bar>& bars)
{
    const bool empty = bars.isEmpty();
    target.noData->setVisible(empty);
    target.noData->setPos(target.chart->plotArea().center() -
                          target.noData->boundingRect().center());
    target.view->setAccessibleDescription(empty ? noDataText : QString());
    target.series->setVisible(!empty);
    target.names->setVisible(!empty);
    target.values->setVisible(!empty);

    // Horizontal bars read the province names; the first bar goes on top.
    QStringList labels;
    QList<qreal> counts;
    int most = 0;
    // Walks the bars backward because the category axis puts its first category at the bottom:
    // bars A, B, C become categories C, B, A, with A on top.
    for (auto bar = bars.crbegin(); bar != bars.crend(); ++bar) {
        labels.append(bar->label);
        counts.append(bar->count);
        most = std::max(most, bar->count);
    }
    // Categories and the label font are set only when the labels change.
    if (labels != target.labels) {
        // Thirty-odd provinces: a label taller than its bar is left out by the axis.
        QFont labelFont = target.names->labelsFont();
        // More than 12 bars get 8-point labels; 12 or fewer get 9-point labels.
        labelFont.setPointSizeF(bars.size() > 12 ? 8 : 9);
        target.names->setLabelsFont(labelFont);
        target.names->setCategories(labels);
        target.labels = labels;
    }
    // A new bar count refills the set; otherwise only the changed values are replaced.
    if (target.counts->count() != counts.size()) {
        target.counts->remove(0, target.counts->count());
        target.counts->append(counts);
    } else {
        for (qsizetype i = 0; i < counts.size(); ++i) {
            if (target.counts->at(i) != counts[i])
                target.counts->replace(i, counts[i]);
        }
    }
    // Room right of the longest bar for its count.
    target.values->setRange(0, std::max(1.0, most * 1.18));
    target.values->applyNiceNumbers();
}

QImage SummaryWindow::picture() const
{
    // Renders m_charts as it is laid out now, title included.
    return m_charts->grab().toImage();
}

// Asks for a path, starting from the last one chosen; cancelling shows a notice. The PNG is
// encoded in memory first, and a failure to encode or to write is reported with its reason.
void SummaryWindow::savePicture()
{
    const Platform::FileFilter pngFilter{QStringLiteral("PNG图片（PNG）"), QStringLiteral("*.png"),
                                         true};
    const auto path = m_platform.saveFileName(this, QStringLiteral("请选择您要保存的位置"),
                                              pngFilter, m_lastSaveName);
    if (!path) {
        m_notice.box(this, QStringLiteral("已取消保存"), Platform::Icon::Information);
        return;
    }
    const QString& target = *path;
    m_lastSaveName = target;

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const Expected<void, QString> saved = picture().save(&buffer, "PNG")
                                              ? TextFile::saveWhole(target, png)
                                              : Failure{QStringLiteral("无法生成图片")};
    if (!saved) {
        m_notice.finished(this, QStringLiteral("保存图片失败：%1!").arg(saved.reason()),
                          Platform::Icon::Warning);
        return;
    }
    m_notice.finished(this, QStringLiteral("成功保存图片!"), Platform::Icon::Information);
}

// Exported with C linkage so the name matches SummaryModule::entryName, and the static_assert
// keeps its type equal to Entry. The callback's connection uses the window as its context, so it
// ends with the window.
extern "C" Q_DECL_EXPORT QWidget*
lumivoMakeSummaryWindow(const ResultTableModel& table, Platform& platform, QWidget* parent,
                        std::function<void(const QString&)> statusText)
{
    static_assert(std::is_same_v<decltype(&lumivoMakeSummaryWindow), SummaryModule::Entry>);
    auto* window = new SummaryWindow(table, platform, parent);
    QObject::connect(window, &SummaryWindow::statusText, window, std::move(statusText));
    return window;
}
