// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Accessibility.h"
#include "support/MainWindowFixture.h"
#include "support/PlaybackServer.h"

#include "numbers/ResultTableView.h"
#include "tables/ResultTableModel.h"
#include <QProgressBar>
#include <QStyle>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

// Checks the main window through MainWindowFixture: its layout, texts, menus, timers, the update
// wait, closing, links, table column widths and when heavy parts load.
class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void windowHasDesignedCaptionAndClientArea();
    void controlsAreNamedTextedAndPlaced_data();
    void controlsAreNamedTextedAndPlaced();
    void statusPanels_data();
    void statusPanels();
    void messagePanelDescribesWhatItShows();
    void resultTableColumns();
    void everyControlHasAnAccessibleName();
    void menusCarryTheirItems();
    void timersAsDesigned();
    void waitsForTheCheckThenInitFreesTheButtons();
    void closeAsksFirst_data();
    void closeAsksFirst();
    void webSiteItemsOpenTheirAddresses_data();
    void webSiteItemsOpenTheirAddresses();
    void resultTableGrowsWithTheWindow();
    void idsAndCardTypesAreNeverCut_data();
    void idsAndCardTypesAreNeverCut();
    void rightPressOverEmptyTablePopsUpItsMenu();
    void summaryBringsQtChartsOnlyWhenItOpens();
    void firstFrameIsToldOnceAfterItIsDrawn();
};

namespace {

// Whether Qt Charts is mapped into this process.
bool chartsLoaded()
{
    // The Linux map of this process's loaded files is read. If it cannot be read, qFatal stops the
    // run instead of letting the charts checks pass or fail by chance.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    // A plain substring match also finds versioned file names such as libQt6Charts.so.6.
    return maps.readAll().contains("libQt6Charts.so");
}

} // namespace

void TestForm1::windowHasDesignedCaptionAndClientArea()
{
    MainWindowFixture f;
    QCOMPARE(f.window->windowTitle(), QStringLiteral("LumivoNorvale V5.1"));
    QVERIFY(f.window->windowIcon().isNull());
    // 13710 x 8445 twips, the status bar included, below the menu bar.
    QCOMPARE(f.window->centralWidget()->size(), QSize(914, 530));
    // The status bar's top is one pixel past the central widget's bottom edge, so the two neither
    // overlap nor leave a gap.
    QCOMPARE(f.find<StatusBar>("s1")->geometry().top(),
             f.window->centralWidget()->geometry().bottom() + 1);
    QCOMPARE(f.find<StatusBar>("s1")->size(), QSize(914, 33));
}

void TestForm1::controlsAreNamedTextedAndPlaced_data()
{
    // A null text skips the text check, and a point size of zero or less skips the font check.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<qreal>("points");

    QTest::newRow("List1") << "List1" << QString() << QRect(16, 24, 177, 324) << 10.5;
    QTest::newRow("Label4") << "Label4"
                            << "查询数量：NONE" << QRect(16, 352, 177, 17) << 9.0;
    QTest::newRow("Command6") << "Command6"
                              << "添加号码" << QRect(16, 376, 177, 41) << 10.5;
    QTest::newRow("Command2") << "Command2"
                              << "导入号码" << QRect(16, 424, 177, 41) << 10.5;
    QTest::newRow("Command8") << "Command8"
                              << "开始查询" << QRect(16, 472, 177, 41) << 10.5;
    QTest::newRow("Frame2") << "Frame2" << QString() << QRect(200, 16, 697, 497) << -1.0;
    QTest::newRow("Label7") << "Label7"
                            << "筛选：" << QRect(8, 14, 40, 24) << 9.0;
    // Filter1's text is "" rather than a null QString, so its text is checked and must be empty.
    QTest::newRow("Filter1") << "Filter1"
                             << "" << QRect(48, 14, 240, 24) << 9.0;
    QTest::newRow("ListView1") << "ListView1" << QString() << QRect(8, 44, 681, 445) << 9.0;
    QTest::newRow("Picture1") << "Picture1" << QString() << QRect(352, 192, 425, 65) << -1.0;
}

void TestForm1::controlsAreNamedTextedAndPlaced()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    QFETCH(qreal, points);

    MainWindowFixture f;
    const QWidget* control = f.find<QWidget>(name);
    // geometry() is measured in the parent's coordinates, so each expected rectangle is relative
    // to the control's parent.
    QCOMPARE(control->geometry(), geometry);
    if (!text.isNull())
        QCOMPARE(control->property("text").toString(), text);
    if (points > 0) {
        QCOMPARE(control->font().family(), QStringLiteral("微软雅黑"));
        QCOMPARE(control->font().pointSizeF(), points);
    }
}

void TestForm1::statusPanels_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<int>("width");

    QTest::newRow("1") << 1 << "提示："
                       << "提示：" << 96;
    QTest::newRow("2") << 2 << "检测更新中请稍等.."
                       << "检测更新中请稍等.." << 621;
    // The version panel is the only one expected to have no tool tip.
    QTest::newRow("3 version") << 3 << "5.1.0" << QString() << 96;
    QTest::newRow("4") << 4 << "Lumivo出品"
                       << "Lumivo出品" << 96;
}

void TestForm1::statusPanels()
{
    QFETCH(int, panel);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(int, width);

    MainWindowFixture f;
    const QLabel* label = f.find<StatusBar>("s1")->panel(panel);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->toolTip(), toolTip);
    // The message panel's width may differ by up to 16 px from the row's value; the other panels
    // must match exactly.
    if (panel == StatusBar::MessagePanel)
        QVERIFY2(qAbs(label->width() - width) <= 16, qPrintable(QString::number(label->width())));
    else
        QCOMPARE(label->width(), width);
}

void TestForm1::messagePanelDescribesWhatItShows()
{
    MainWindowFixture f;
    // init is called first so that the add button acts on the click.
    f.window->init();
    QLabel* label = f.find<StatusBar>("s1")->panel(StatusBar::MessagePanel);
    // The scripted platform answers the next input prompt with this number, so the click adds it.
    f.platform.inputAnswers.push_back(QStringLiteral("13800138000"));
    QTest::mouseClick(f.find<QPushButton>("Command6"), Qt::LeftButton);
    // What a screen reader says of the panel, not the text it had at start.
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(label);
    QVERIFY(panel);
    // The accessible description follows the panel's latest message, here the success of the add.
    QCOMPARE(panel->text(QAccessible::Description), QStringLiteral("号码添加成功!"));
}

void TestForm1::resultTableColumns()
{
    MainWindowFixture f;
    auto* table = f.find<QTableView>("ListView1");
    const QStringList headers = {"ID", "手机号码", "所属省份", "所属城市", "号码类型", "更新时间"};
    const QList<int> widths = {33, 120, 120, 120, 100, 147};
    // The six headers and their designed widths are checked column by column, on a table that
    // starts empty.
    QCOMPARE(table->model()->columnCount(), 6);
    for (int column = 0; column < 6; ++column) {
        QCOMPARE(table->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        QCOMPARE(table->columnWidth(column), widths[column]);
    }
    QCOMPARE(table->model()->rowCount(), 0);
}

void TestForm1::everyControlHasAnAccessibleName()
{
    MainWindowFixture f;
    f.ready();
    f.find<QProgressBar>("batchProgress")->show(); // as during a run
    // An empty list means that no control, the just-shown progress bar included, lacks an
    // accessible name.
    QCOMPARE(unnamedControls(f.window.get()), QStringList());
    const auto name = [&f](const char* control) {
        return QAccessible::queryAccessibleInterface(f.find<QWidget>(control))
            ->text(QAccessible::Name);
    };
    QCOMPARE(name("List1"), QStringLiteral("号码列表"));
    QCOMPARE(name("ListView1"), QStringLiteral("查询结果"));
    QCOMPARE(name("Command8"), QStringLiteral("开始查询"));
}

void TestForm1::menusCarryTheirItems()
{
    MainWindowFixture f;
    // Each action becomes "objectName=text", and each separator becomes "-", so the comparisons
    // check order, names, texts and separators together.
    auto names = [](const QMenu* menu) {
        QStringList items;
        for (const QAction* action : menu->actions())
            items.append(action->isSeparator() ? QStringLiteral("-")
                                               : action->objectName() + "=" + action->text());
        return items;
    };

    const QList<QAction*> bar = f.window->menuBar()->actions();
    // The menu bar holds a single top menu, whose popup holds all the program items.
    QCOMPARE(bar.size(), 1);
    QCOMPARE(bar[0]->text(), QStringLiteral("程序菜单"));
    QCOMPARE(bar[0]->menu()->objectName(), QStringLiteral("cxdd"));
    QCOMPARE(names(bar[0]->menu()),
             (QStringList{"eza=退出软件", "office=工作室官网", "kavrin=Kavrin公司官网", "-",
                          "sjsc=随机生成号码", "sysm=使用说明"}));
    QCOMPARE(names(f.find<QMenu>("menu")),
             (QStringList{"cpp=复制此号信息", "-", "ycxxx=移除此项信息", "-", "dcqb=导出全部信息",
                          "dcexcel=导出为Excel", "dccsv=导出为CSV", "dcsf=按省份导出",
                          "dccs=按城市导出", "dcyys=按运营商导出", "-", "cll=清空查询列表", "-",
                          "endd=退出应用程序", "-", "tjhz=统计汇总", "cxsb=重新查询失败号码"}));
    QCOMPARE(f.find<QMenu>("menu")->title(), QStringLiteral("菜单"));
    QCOMPARE(names(f.find<QMenu>("qklb")), (QStringList{"qk=清空列表", "qccf=去除重复号码"}));
}

void TestForm1::timersAsDesigned()
{
    // Timer2 ticks every second and is running from the start; Timer5, at 1.5 s, starts stopped.
    MainWindowFixture f({}, std::chrono::seconds(15), MainWindowFixture::UpdateCheck::Runs);
    QCOMPARE(f.find<QTimer>("Timer2")->interval(), 1000);
    QVERIFY(f.find<QTimer>("Timer2")->isActive());
    QCOMPARE(f.find<QTimer>("Timer5")->interval(), 1500);
    QVERIFY(!f.find<QTimer>("Timer5")->isActive());
}

void TestForm1::waitsForTheCheckThenInitFreesTheButtons()
{
    PlaybackServer versions;
    // The service names 5.1 with must "0". Since the wait below ends with the up-to-date message,
    // 5.1 equals the running short version, while the version panel shows 5.1.0.
    versions.fallback = {200, R"({"result":1,"info":{"version":"5.1","sid":"7","must":"0"}})"};
    AppOptions options;
    options.versionUrl = versions.baseUrl();
    MainWindowFixture f(options, std::chrono::seconds(15), MainWindowFixture::UpdateCheck::Runs);
    const QStringList buttons = {"Command2", "Command6", "Command8"};
    // While the check is pending, all three buttons are disabled and Picture1 and Label6 show the
    // wait.
    for (const QString& name : buttons)
        QVERIFY2(!f.find<QPushButton>(name)->isEnabled(), qPrintable(name));
    QVERIFY(f.find<QWidget>("Picture1")->isVisible());
    QVERIFY(f.find<QLabel>("Label6")->isVisible());
    QCOMPARE(f.find<QLabel>("Label6")->text(), QStringLiteral("正在进行联网检测..请您稍等.."));
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));
    QCOMPARE(f.status(3), QStringLiteral("5.1.0"));
    QCOMPARE(f.window->BatchRunning(), false);
    QCOMPARE(f.window->BatchStep(), -1);

    // The first tick of Timer2 runs the check, which ends the waiting state and the timer.
    QTRY_VERIFY(f.find<QPushButton>("Command8")->isEnabled());
    // Exactly one request is made even though Timer2 kept ticking while the answer was awaited.
    QCOMPARE(versions.requests.size(), 1);
    QCOMPARE(f.status(), QStringLiteral("当前软件为最新版本,欢迎使用Lumivo软件.."));
    for (const QString& name : buttons)
        QVERIFY2(f.find<QPushButton>(name)->isEnabled(), qPrintable(name));
    QVERIFY(!f.find<QWidget>("Picture1")->isVisible());
    QVERIFY(f.find<QLabel>("Label6")->isHidden());
    // The check stops Timer2, the status text changes, and the version panel stays as it was.
    QVERIFY(!f.find<QTimer>("Timer2")->isActive());
    QCOMPARE(f.status(3), QStringLiteral("5.1.0"));
}

void TestForm1::closeAsksFirst_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("yes");

    // Each of the three ways to close is tried with a yes and a no, six rows in all.
    for (const char* way : {"close box", "eza", "endd"}) {
        QTest::addRow("%s, yes", way) << QString::fromLatin1(way) << true;
        QTest::addRow("%s, no", way) << QString::fromLatin1(way) << false;
    }
}

void TestForm1::closeAsksFirst()
{
    QFETCH(QString, way);
    QFETCH(bool, yes);

    MainWindowFixture f;
    f.ready();
    // The queued answer is what the single exit question receives.
    f.platform.askAnswers.push_back(yes);
    if (way == QLatin1String("close box"))
        f.window->close();
    else
        f.action(way)->trigger();

    // Every way asks the same single question with the same title and icon before anything closes.
    QCOMPARE(f.platform.shown.size(), 1);
    const ScriptedPlatform::Shown& question = f.platform.shown.first();
    QCOMPARE(question.kind, QStringLiteral("ask"));
    QCOMPARE(question.text, QStringLiteral("是否确定退出软件"));
    QCOMPARE(question.title, QStringLiteral("提示"));
    QVERIFY(question.icon == Platform::Icon::Information);
    // A yes quits once and hides the window; a no keeps it visible with its buttons still usable.
    QCOMPARE(f.platform.quitCount, yes ? 1 : 0);
    QCOMPARE(f.window->isVisible(), !yes);
    if (!yes)
        QVERIFY(f.find<QPushButton>("Command8")->isEnabled());
}

void TestForm1::webSiteItemsOpenTheirAddresses_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("browser");

    // The two studio rows differ only in whether the browser opens, so the failure message can be
    // checked against the same address.
    QTest::newRow("studio") << "office" << QUrl("https://studio.test:8443/") << true;
    QTest::newRow("partner") << "kavrin" << QUrl("https://kavrin.example") << true;
    QTest::newRow("studio, no browser") << "office" << QUrl("https://studio.test:8443/") << false;
    // The guide beside the program, as installed: the build tree keeps it at the same place.
    QTest::newRow("user guide") << "sysm"
                                << QUrl::fromLocalFile(
                                       QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                       "/../share/doc/lumivo/使用说明.md"))
                                << true;
}

void TestForm1::webSiteItemsOpenTheirAddresses()
{
    QFETCH(QString, item);
    QFETCH(QUrl, url);
    QFETCH(bool, browser);

    AppOptions options;
    options.siteUrl = QUrl("https://studio.test:8443/");
    MainWindowFixture f(options);
    // With browserOpens false the open fails, and the window must then show the address instead.
    f.platform.browserOpens = browser;
    f.action(item)->trigger();
    QCOMPARE(f.platform.openedUrls, QList<QUrl>{url});
    // A local address is accepted only if the file is really there.
    QVERIFY(!url.isLocalFile() || QFileInfo::exists(url.toLocalFile()));
    // Without a browser the user is told, with the address to open by hand.
    QCOMPARE(f.platform.shownTexts(),
             browser ? QStringList()
                     : QStringList{"无法打开网页，请在浏览器中访问：https://studio.test:8443/"});
}

void TestForm1::resultTableGrowsWithTheWindow()
{
    MainWindowFixture f;
    const QSize before = f.window->size();
    f.window->resize(before + QSize(200, 100));
    // The window grows by 200 × 100, so the central widget goes from 914 × 530 to 1114 × 630.
    QTRY_COMPARE(f.window->centralWidget()->size(), QSize(1114, 630));

    // The result table takes the whole growth (681 × 445 to 881 × 545). List1 only grows taller
    // (324 to 424), Command8 moves down 100 px (472 to 572), and the status bar spans the new
    // width.
    QCOMPARE(f.find<QWidget>("ListView1")->size(), QSize(881, 545));
    QCOMPARE(f.find<QWidget>("List1")->geometry(), QRect(16, 24, 177, 424));
    QCOMPARE(f.find<QWidget>("Command8")->geometry(), QRect(16, 572, 177, 41));
    QCOMPARE(f.find<StatusBar>("s1")->width(), 1114);
}

void TestForm1::idsAndCardTypesAreNeverCut_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("cardType");

    QTest::newRow("design widths hold them") << "7"
                                             << "中国移动";
    // ID "1000000" means 999,999 filler rows come before the checked row.
    QTest::newRow("a million rows") << "1000000"
                                    << "中国移动";
    QTest::newRow("virtual carrier") << "12"
                                     << "中国移动虚拟";
    QTest::newRow("both long") << "100000"
                               << "中国电信物联网";
    QTest::newRow("a remote service's long type") << "3"
                                                  << "中国移动虚拟运营商（170号段）";
}

void TestForm1::idsAndCardTypesAreNeverCut()
{
    QFETCH(QString, id);
    QFETCH(QString, cardType);

    MainWindowFixture f;
    auto* table = f.find<ResultTableView>("ListView1");
    const QList<int> designed = {33, 120, 120, 120, 100, 147};
    // The table numbers its rows: the row with the card type is the last, with `id` as its ID.
    const int row = id.toInt() - 1;
    QVector<ResultRow> rows(row, {"13800138000", "北京", "北京", "中国联通", "2025/4/12 11:21:24"});
    rows.append({"13800138001", "广东", "深圳", cardType, "2026/3/26 18:23:18"});
    table->results()->appendRows(rows);
    QCOMPARE(table->results()->cell(row, 0), id);
    // What the style leaves of the cell for its text, on either side.
    const int margin =
        table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const auto whole = [&](int column) {
        const QString text = table->results()->cell(row, column);
        const int room =
            table->visualRect(table->results()->index(row, column)).width() - 2 * margin;
        // elidedText returns the text unchanged only when it fits in the room, so equality means
        // nothing is cut off.
        return table->fontMetrics().elidedText(text, Qt::ElideRight, room) == text;
    };
    // The grown columns show their text whole; the last one gives up room, but not its time's.
    for (const int column : {0, 4, 5})
        QVERIFY2(whole(column), qPrintable(QString::number(column)));
    for (const int column : {1, 2, 3})
        QCOMPARE(table->columnWidth(column), designed[column]);
    QVERIFY(table->columnWidth(5) <= designed[5]);

    // A bigger window gives the last column the room; an emptied table is as designed.
    QList<int> before;
    for (int column = 0; column < 6; ++column)
        before.append(table->columnWidth(column));
    // Only the last column takes the extra 200 px; the first five stay as they were.
    f.window->resize(f.window->size() + QSize(200, 0));
    QTRY_VERIFY(table->columnWidth(5) > before[5]);
    for (int column = 0; column < 5; ++column)
        QCOMPARE(table->columnWidth(column), before[column]);
    // Clearing the table restores the designed widths of ID and card type. The last column keeps
    // the window's extra width: 147 + 200 = 347.
    table->results()->clear();
    QCOMPARE(table->columnWidth(0), 33);
    QCOMPARE(table->columnWidth(4), 100);
    QCOMPARE(table->columnWidth(5), 147 + 200);
}

void TestForm1::rightPressOverEmptyTablePopsUpItsMenu()
{
    MainWindowFixture f;
    auto* table = f.find<QTableView>("ListView1");
    // The press lands on the empty viewport with no row under it, yet the context menu still
    // opens.
    QTest::mousePress(table->viewport(), Qt::RightButton, {}, QPoint(50, 50));
    auto* popup = f.find<QMenu>("menu");
    QTRY_VERIFY(popup->isVisible());
    // The popup is hidden so that the fixture ends with no menu open.
    popup->hide();
}

// The summary window comes from a module of its own, so a start does not load Qt Charts; the
// menu item still opens the one window.
void TestForm1::summaryBringsQtChartsOnlyWhenItOpens()
{
    MainWindowFixture f;
    f.ready();
    // Qt Charts is absent after the window is ready and present only once the summary item opens
    // its window.
    QVERIFY(!chartsLoaded());
    f.action("tjhz")->trigger();
    auto* summary = f.find<QWidget>("SummaryWindow");
    QVERIFY(summary->isVisible());
    QVERIFY(summary->isWindow());
    QVERIFY(chartsLoaded());
    // A second trigger reuses the one summary window and shows no message.
    f.action("tjhz")->trigger();
    QCOMPARE(f.window->findChildren<QWidget*>("SummaryWindow").size(), 1);
    QCOMPARE(f.platform.shownTexts(), QStringList());
}

// The program's own service loads its data when told, so it is told once, after a paint.
void TestForm1::firstFrameIsToldOnceAfterItIsDrawn()
{
    MainWindowFixture f;
    QSignalSpy drawn(f.window.get(), &Form1::firstFrameDrawn);
    // The signal has not fired when the fixture is built, so it must wait for the first paint.
    QVERIFY(drawn.isEmpty());
    QTRY_COMPARE(drawn.size(), 1);
    // Later repaints and a resize do not emit the signal again; the count stays at one.
    f.window->centralWidget()->repaint();
    f.window->resize(f.window->size() + QSize(40, 30));
    QCoreApplication::processEvents();
    f.window->centralWidget()->repaint();
    QCoreApplication::processEvents();
    QCOMPARE(drawn.size(), 1);
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
