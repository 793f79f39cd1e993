// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "summary/SummaryWindow.h"
#include "support/PlaybackWindow.h"
#include "support/TestFiles.h"
#include "tables/ResultTableModel.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using ResultSummary::Bar;
using Bars = QList<Bar>;

namespace {

QByteArray answer(const char* province, const char* carrier)
{
    return QStringLiteral(
               R"({"code":200,"info":{"prov":"%1","city":"%1","ptype":"%2","update_time":1744428084}})")
        .arg(QString::fromUtf8(province), QString::fromUtf8(carrier))
        .toUtf8();
}

// A ready window whose batches ask a loopback server as fast as it answers.
struct SummaryFixture : PlaybackWindow {
    // Calling ready() in the constructor means every test starts from a window that is ready,
    // built with the options below.
    SummaryFixture() : PlaybackWindow(options()) { ready(); }

    static AppOptions options()
    {
        AppOptions o;
        // A pace of zero means that, in the tests that hold replies, only the server's release()
        // decides when the next answer arrives.
        o.pace = 0;
        return o;
    }

    // The tests compare the results of repeated calls to check that triggering the action again
    // gives back the same window instead of building a new one.
    SummaryWindow* open() const
    {
        action("tjhz")->trigger();
        return find<SummaryWindow>("SummaryWindow");
    }
};

// The bars a chart draws, top to bottom, read from its series and its category axis.
Bars barsOf(const SummaryWindow* summary, const QString& chartName)
{
    const QChart* chart = findControl<QChartView>(summary, chartName)->chart();
    // A chart with no series has nothing plotted, so it reads as an empty list, the same as a
    // chart that shows the no-data text.
    if (chart->series().isEmpty())
        return {};
    const auto* series = qobject_cast<QHorizontalBarSeries*>(chart->series().constFirst());
    const auto* axis = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
    // Any other chart shape returns one sentinel bar whose name can match no expected category, so
    // a QCOMPARE fails and prints the sentinel instead of partial data.
    if (!series || !axis || series->count() != 1 || !series->isLabelsVisible())
        return {{"<not a labelled bar chart>", 0}};
    const QBarSet* set = series->barSets().constFirst();
    Bars bars;
    // A horizontal bar series draws index 0 at the bottom, so walking backwards gives
    // top-to-bottom order. For example, categories [查询失败, 北京, 广东] with values [1, 1, 3] come out
    // as {广东,3}, {北京,1}, {查询失败,1}.
    for (int i = set->count() - 1; i >= 0; --i)
        bars.append({axis->at(i), int(set->at(i))});
    return bars;
}

// More than one colour in `area`: something is drawn there, not just the background.
bool drawnIn(const QImage& image, const QRect& area)
{
    // Converting to RGB32 lets pixel() compare plain colours whatever the grab's format. The
    // top-left pixel is taken as the background colour.
    const QImage part = image.copy(area).convertToFormat(QImage::Format_RGB32);
    // The scan returns at the first pixel that differs from the corner. An empty area has no rows,
    // so it reports false.
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            if (part.pixel(x, y) != part.pixel(0, 0))
                return true;
    return false;
}

// "没有数据" is shown, inside the plot area, and drawn where it stands.
bool showsNoData(const SummaryWindow* summary, const QString& chartName)
{
    auto* view = findControl<QChartView>(summary, chartName);
    const QChart* chart = view->chart();
    // Only the chart's direct child items are searched. The first visible item that carries the
    // no-data text decides the result.
    for (const QGraphicsItem* item : chart->childItems()) {
        const auto* text = dynamic_cast<const QGraphicsSimpleTextItem*>(item);
        if (!text || !text->isVisible() || text->text() != QStringLiteral("没有数据"))
            continue;
        const QRectF where = text->sceneBoundingRect();
        // The label's scene rectangle has to lie wholly inside the plot area. Text that has
        // drifted outside it counts as not shown.
        if (!chart->plotArea().contains(where))
            return false;
        // mapFromScene returns a polygon, and its bounding rectangle gives whole view pixels to
        // cut from a grab of the view.
        const QRect pixels = view->mapFromScene(where).boundingRect();
        return drawnIn(view->grab().toImage(), pixels);
    }
    // If no visible label with the text is found, the chart counts as not showing no-data.
    return false;
}

// The texts the chart draws, its bar labels among them.
QStringList drawnTexts(const SummaryWindow* summary, const QString& chartName)
{
    QStringList texts;
    // All the view's items are walked, both rich and simple text items, because bar labels and
    // axis texts may use either kind. Hidden items are skipped so labels that are not drawn don't
    // count.
    for (const QGraphicsItem* item : findControl<QChartView>(summary, chartName)->items()) {
        if (!item->isVisible())
            continue;
        if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item))
            texts.append(text->toPlainText());
        else if (const auto* simple = dynamic_cast<const QGraphicsSimpleTextItem*>(item))
            texts.append(simple->text());
    }
    return texts;
}

// Gives `count` identical rows that share one phone number, with the province used for both the
// province and city fields and an empty last field. The tests count each row separately even when
// numbers repeat.
QList<ResultRow> rowsOf(int count, const char* province, const char* carrier)
{
    return QList<ResultRow>(count, {"13800138000", QString::fromUtf8(province),
                                    QString::fromUtf8(province), QString::fromUtf8(carrier), ""});
}

} // namespace

class TestSummaryWindow : public QObject {
    Q_OBJECT
private slots:
    void opensOnceNotModalAndEmptyShowsNoData();
    void followsARunWithFailedRows();
    void manyChangesRedrawOnce();
    void savesThePictureAsPng();
    void cancelledOrFailedSave_data();
    void cancelledOrFailedSave();
    void countsAreGroupedOnBarsAndTitle_data();
    void countsAreGroupedOnBarsAndTitle();
    void savedPictureGetsItsExtension_data();
    void savedPictureGetsItsExtension();
    void removedRowsLeaveTheCounts();
    void countsWhatTheFilterShowsAndNamesIt();
};

void TestSummaryWindow::opensOnceNotModalAndEmptyShowsNoData()
{
    SummaryFixture f;
    SummaryWindow* summary = f.open();
    QVERIFY(summary->isVisible());
    QVERIFY(summary->isWindow());
    QCOMPARE(summary->windowModality(), Qt::NonModal);
    QCOMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 0 个号码"));
    QVERIFY(showsNoData(summary, "provinceChart"));
    QVERIFY(showsNoData(summary, "carrierChart"));
    // platform.shown records every dialog or message box shown; being empty means opening the
    // window raised nothing.
    QVERIFY(f.platform.shown.isEmpty()); // no error box

    summary->hide();
    QCOMPARE(f.open(), summary);
    QVERIFY(summary->isVisible());
    // Exactly one SummaryWindow child after hiding and reopening shows that the action reuses the
    // hidden window.
    QCOMPARE(f.window->findChildren<SummaryWindow*>().size(), 1);
    QCOMPARE(findControl<QPushButton>(summary, "saveButton")->text(), QStringLiteral("保存图片"));
    QCOMPARE(findControl<QChartView>(summary, "provinceChart")->accessibleName(),
             QStringLiteral("各省份号码数量"));
    QCOMPARE(findControl<QChartView>(summary, "carrierChart")->accessibleName(),
             QStringLiteral("各运营商号码数量"));
}

void TestSummaryWindow::followsARunWithFailedRows()
{
    SummaryFixture f;
    SummaryWindow* summary = f.open();
    // Each answer waits for release(), so the run can be watched row by row.
    const QList<QByteArray> bodies = {
        answer("广东", "中国移动"), answer("北京", "中国联通"), answer("广东", "中国电信"),
        R"({"code":200,"info":{"prov":"","ptype":"中国广电"}})", answer("广东", "中国移动")};
    // Every reply is queued in Hold mode, so the server keeps each answer until release() is
    // called.
    for (const QByteArray& body : bodies)
        f.server.replies.push_back({200, body, "application/json", PlaybackServer::Mode::Hold});
    f.find<NumberListBox>("List1")->setEntries(
        {"13800138000", "13100000000", "13300000000", "19200000000", "13900000000"});
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);

    // Waiting until a request is held before releasing it keeps the batch at one row at a time.
    // The title and bars are then checked mid-run, before the other replies go out.
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.server.release();
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 1 个号码"));
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"广东", 1}}));
    QVERIFY(!showsNoData(summary, "provinceChart"));

    // The other four replies are released one by one, each after its request has arrived and is
    // being held.
    for (int i = 1; i < bodies.size(); ++i) {
        QTRY_COMPARE(f.server.heldCount(), 1);
        f.server.release();
    }
    QTRY_VERIFY(!f.window->BatchRunning());
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 5 个号码"));
    // 广东 comes from bodies one, three and five, giving 3. 北京 comes from body two. Body four has an
    // empty province and is counted under 查询失败.
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"广东", 3}, {"北京", 1}, {"查询失败", 1}}));
    // The unplaced number's carrier is known: it counts as that carrier, not as a failure.
    QCOMPARE(barsOf(summary, "carrierChart"),
             (Bars{{"中国移动", 2}, {"中国广电", 1}, {"中国电信", 1}, {"中国联通", 1}}));

    // Clearing the table empties the charts again.
    f.platform.askAnswers.push_back(true);
    f.action("cll")->trigger();
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 0 个号码"));
    QVERIFY(showsNoData(summary, "provinceChart"));
    QVERIFY(showsNoData(summary, "carrierChart"));
}

void TestSummaryWindow::manyChangesRedrawOnce()
{
    SummaryFixture f;
    SummaryWindow* summary = f.open();
    const int before = summary->redrawCount();
    // All 300 rows are appended synchronously. The first check runs before the event loop can fire
    // any timer.
    for (int i = 0; i < 300; ++i)
        f.results()->appendRows({{"13800138000", "湖南", "长沙", "中国移动", ""}});
    // Nothing is drawn while rows arrive; one redraw after the interval takes them all.
    QCOMPARE(summary->redrawCount(), before);
    // QTRY lets the redraw timer run. Exactly one extra redraw shows that the 300 changes were
    // merged.
    QTRY_COMPARE(summary->redrawCount(), before + 1);
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"湖南", 300}}));
    QCOMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 300 个号码"));

    // A hidden window draws nothing until it is shown again, and then at once.
    summary->hide();
    f.results()->appendRows({{"13800138000", "湖北", "武汉", "中国联通", ""}});
    // While the window is hidden, a change does not start the redraw timer at all.
    QVERIFY(!findControl<QTimer>(summary, "redrawTimer")->isActive());
    QCOMPARE(summary->redrawCount(), before + 1);
    f.open();
    // This is a plain QCOMPARE with no waiting, so the redraw has to happen during open() itself.
    QCOMPARE(summary->redrawCount(), before + 2);
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"湖南", 300}, {"湖北", 1}}));
}

void TestSummaryWindow::savesThePictureAsPng()
{
    SummaryFixture f;
    SummaryWindow* summary = f.open();
    // The second row has every field set to the failure text, so it counts in the failure bars.
    f.results()->appendRows({{"13800138000", "广东", "深圳", "中国移动", ""},
                             {"13800138001", "查询失败", "查询失败", "查询失败", "查询失败"}});
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 2 个号码"));

    TestFiles files;
    const QString path = files.path("统计.png");
    // fileAnswers supplies what the save dialog returns; here it is a path inside the temporary
    // folder.
    f.platform.fileAnswers.push_back(path);
    QTest::mouseClick(findControl<QPushButton>(summary, "saveButton"), Qt::LeftButton);

    // value() gives a default Shown when the index is missing, so a missing dialog fails the
    // comparisons instead of crashing.
    const ScriptedPlatform::Shown& dialog = f.platform.shown.value(0);
    QCOMPARE(dialog.kind, QStringLiteral("save"));
    QCOMPARE(dialog.title, QStringLiteral("请选择您要保存的位置"));
    QCOMPARE(dialog.filter.pattern, QStringLiteral("*.png"));
    QCOMPARE(f.platform.shown.value(1).text, QStringLiteral("成功保存图片!"));
    QCOMPARE(f.status(), QStringLiteral("成功保存图片.."));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // peek() reads the 8-byte PNG signature without moving the read position.
    QVERIFY(file.peek(8) == "\x89PNG\r\n\x1a\n");
    // The picture carries the title with the total, drawn above the charts.
    const auto* title = findControl<QLabel>(summary, "pictureTitle");
    QCOMPARE(title->text(), QStringLiteral("统计汇总 - 共 2 个号码"));
    auto* charts = findControl<QWidget>(summary, "charts");
    QVERIFY(charts->isAncestorOf(title));
    // The title's rectangle is taken in the coordinates of `charts`. The checks below expect the
    // saved picture to use the same coordinates, with the title area containing more than one
    // colour.
    const QRect titleArea(title->mapTo(charts, QPoint(0, 0)), title->size());
    QVERIFY(titleArea.bottom() < findControl<QChartView>(summary, "provinceChart")->y());
    QVERIFY(drawnIn(QImage(path, "PNG"), titleArea));
    const QImage saved(path, "PNG");
    const QImage shown = summary->picture();
    QVERIFY(!saved.isNull());
    // The saved file must equal picture() pixel for pixel. Both are converted to RGB32 so that
    // only colours are compared, not the storage format.
    QCOMPARE(saved.size(), shown.size());
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
             shown.convertToFormat(QImage::Format_RGB32));
    // Only the saved file is left: the temporary file was renamed onto it.
    QCOMPARE(files.content().keys(), QStringList{"统计.png"});

    // The next save proposes the same file.
    f.platform.fileAnswers.push_back(std::nullopt);
    QTest::mouseClick(findControl<QPushButton>(summary, "saveButton"), Qt::LeftButton);
    QCOMPARE(f.platform.shown.value(2).proposed, path);
}

void TestSummaryWindow::cancelledOrFailedSave_data()
{
    // The three cases cover a cancel, a path in a folder that does not exist, and a path that
    // names an existing folder.
    QTest::addColumn<QString>("target"); // empty: the dialog is cancelled
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("warning");

    QTest::newRow("cancelled") << ""
                               << "已取消保存" << false;
    QTest::newRow("folder missing") << "no such folder/统计.png"
                                    << "保存图片失败：文件夹不存在!" << true;
    QTest::newRow("onto a folder") << "folder"
                                   << "保存图片失败：所选的是文件夹!" << true;
}

void TestSummaryWindow::cancelledOrFailedSave()
{
    QFETCH(QString, target);
    QFETCH(QString, notice);
    QFETCH(bool, warning);

    SummaryFixture f;
    SummaryWindow* summary = f.open();
    TestFiles files;
    // An existing picture and a folder holding a file are set up so the test can check that
    // neither a cancel nor a failed save overwrites or removes anything.
    files.write("统计.png", "yesterday's picture");
    QDir().mkpath(files.path("folder"));
    files.write("folder/keep", "x");
    const QMap<QString, QByteArray> before = files.content();
    if (target.isEmpty())
        f.platform.fileAnswers.push_back(std::nullopt);
    else
        f.platform.fileAnswers.push_back(files.path(target));
    QTest::mouseClick(findControl<QPushButton>(summary, "saveButton"), Qt::LeftButton);

    QCOMPARE(f.platform.shown.last().text, notice);
    // Only the two failure cases use the warning icon; a cancel gives a plain notice.
    QCOMPARE(f.platform.shown.last().icon == Platform::Icon::Warning, warning);
    // The whole folder tree must match the snapshot taken before the click, byte for byte.
    QCOMPARE(files.content(), before);
}

void TestSummaryWindow::countsAreGroupedOnBarsAndTitle_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("shown");

    QTest::newRow("under a thousand") << 999 << "999";
    // 1234 rows are grouped with a comma as "1,234"; 999 has no separator.
    QTest::newRow("thousands") << 1234 << "1,234";
}

void TestSummaryWindow::countsAreGroupedOnBarsAndTitle()
{
    QFETCH(int, rows);
    QFETCH(QString, shown);

    SummaryFixture f;
    SummaryWindow* summary = f.open();
    f.results()->appendRows(rowsOf(rows, "广东", "中国移动"));
    f.results()->appendRows(rowsOf(2, "北京", "中国联通"));
    const QString title = QStringLiteral("统计汇总 - 共 %1 个号码")
                              .arg(rows == 999 ? QStringLiteral("1,001") : QStringLiteral("1,236"));
    QTRY_COMPARE(summary->windowTitle(), title);
    QCOMPARE(findControl<QLabel>(summary, "pictureTitle")->text(), title);
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"广东", rows}, {"北京", 2}}));
    // Bar labels may be laid out only after the redraw, so the check retries. On failure it prints
    // every drawn text joined by '|'.
    QTRY_VERIFY2(drawnTexts(summary, "provinceChart").contains(shown),
                 qPrintable(drawnTexts(summary, "provinceChart").join(u'|')));
    QVERIFY(drawnTexts(summary, "carrierChart").contains(shown));
    // "2" is the label of the two-row 中国联通 bar in the carrier chart.
    QVERIFY(drawnTexts(summary, "carrierChart").contains("2"));
}

void TestSummaryWindow::savedPictureGetsItsExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    QTest::newRow("no extension") << "统计"
                                  << "统计.png";
    // The dot in "v1.2" belongs to the folder, so the file name still has no extension and gets
    // ".png".
    QTest::newRow("a dot in the folder only") << "v1.2/统计"
                                              << "v1.2/统计.png";
    // An existing ".PNG" extension in capitals is kept, and no second extension is added.
    QTest::newRow("its own extension") << "统计.PNG"
                                       << "统计.PNG";
}

void TestSummaryWindow::savedPictureGetsItsExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);

    SummaryFixture f;
    SummaryWindow* summary = f.open();
    TestFiles files;
    // The v1.2 folder is created so that every case's path ends in a folder that exists.
    QDir().mkpath(files.path("v1.2"));
    f.platform.fileAnswers.push_back(files.path(typed));
    QTest::mouseClick(findControl<QPushButton>(summary, "saveButton"), Qt::LeftButton);

    QCOMPARE(f.platform.shown.last().text, QStringLiteral("成功保存图片!"));
    QVERIFY(!QImage(files.path(written), "PNG").isNull());
    const QStringList names = files.content().keys();
    QVERIFY(names.contains(written));
    // When an extension was added, no file named exactly as typed may be left beside the written
    // one.
    QVERIFY(typed == written || !names.contains(typed));

    f.platform.fileAnswers.push_back(std::nullopt);
    QTest::mouseClick(findControl<QPushButton>(summary, "saveButton"), Qt::LeftButton);
    // The cancel just before this line added its own notice last, so the dialog that proposed the
    // path is the one before it.
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed, files.path(written));
}

void TestSummaryWindow::removedRowsLeaveTheCounts()
{
    SummaryFixture f;
    SummaryWindow* summary = f.open();
    f.results()->appendRows(rowsOf(3, "广东", "中国移动"));
    f.results()->appendRows(rowsOf(1, "北京", "中国联通"));
    // Row 3 is the 北京 row and row 0 is a 广东 row. Removing both leaves two 广东 rows.
    f.results()->removeRowAt(3);
    f.results()->removeRowAt(0);
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 2 个号码"));
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"广东", 2}}));
    QCOMPARE(barsOf(summary, "carrierChart"), (Bars{{"中国移动", 2}}));

    // A row added after a removal is counted with the rows that stayed.
    f.results()->appendRows(rowsOf(1, "湖南", "中国移动"));
    // The 湖南 row was appended at index 2. Removing row 0 leaves one 广东 row and one 湖南 row.
    f.results()->removeRowAt(0);
    QTRY_COMPARE(barsOf(summary, "provinceChart"), (Bars{{"广东", 1}, {"湖南", 1}}));
}

// The charts count the rows the table shows; the title says which filter chose them.
void TestSummaryWindow::countsWhatTheFilterShowsAndNamesIt()
{
    SummaryFixture f;
    f.results()->appendRows(rowsOf(3, "广东", "中国移动"));
    f.results()->appendRows(rowsOf(2, "北京", "中国联通"));
    f.results()->appendRows(rowsOf(1, "广东", "中国联通"));
    // The window is opened after the rows exist, and the title is checked without waiting, so
    // opening counts them at once.
    SummaryWindow* summary = f.open();
    QCOMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 6 个号码"));

    f.find<QLineEdit>("Filter1")->setText(QStringLiteral("联通"));
    const QString filtered = QStringLiteral("统计汇总 - 共 3 个号码（筛选：联通）");
    // The filter 联通 shows the 2 北京 rows and the 1 广东 中国联通 row, 3 in all.
    QTRY_COMPARE(summary->windowTitle(), filtered);
    QCOMPARE(findControl<QLabel>(summary, "pictureTitle")->text(), filtered);
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"北京", 2}, {"广东", 1}}));
    QCOMPARE(barsOf(summary, "carrierChart"), (Bars{{"中国联通", 3}}));

    // Rows a run adds count when the filter shows them.
    f.results()->appendRows(rowsOf(4, "广东", "中国移动"));
    f.results()->appendRows(rowsOf(1, "上海", "中国联通"));
    // The four 中国移动 rows are hidden by the filter, while the 上海 中国联通 row shows, giving 3 + 1 = 4.
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 4 个号码（筛选：联通）"));
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"北京", 2}, {"上海", 1}, {"广东", 1}}));

    f.find<QLineEdit>("Filter1")->clear();
    QTRY_COMPARE(summary->windowTitle(), QStringLiteral("统计汇总 - 共 11 个号码"));
    // With no filter all rows count, 3 + 2 + 1 + 4 + 1 = 11. 广东 gets 3 + 1 + 4 = 8.
    QCOMPARE(barsOf(summary, "provinceChart"), (Bars{{"广东", 8}, {"北京", 2}, {"上海", 1}}));
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestSummaryWindow)
#include "tst_summarywindow.moc"
