// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "support/PlaybackWindow.h"
#include "support/TestFiles.h"
#include "tables/ResultTableModel.h"
#include "text/Gbk.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <optional>

namespace {

// A ready window with rows in its result table, and a loopback lookup service.
struct TableFixture : PlaybackWindow {
    // Every fixture helper reaches the view through this pointer, which is looked up by object
    // name when the fixture is built; `select` and `order` act on its selection model and header.
    ResultTableView* table = find<ResultTableView>("ListView1");

    // The server's fallback reply, a 200 whose body gives one province, city and carrier, answers
    // lookups such as the one a click on `Command8` starts. That is how a lookup in these tests
    // adds a row without a network. `ready()` runs only after the reply is in place.
    TableFixture() : PlaybackWindow(options())
    {
        server.fallback = {200, R"({"info":{"prov":"北京","city":"北京","ptype":"中国移动"}})"};
        ready();
    }

    // The site address set here ends the footer line that the copy command puts on the clipboard;
    // `copyPutsSevenLines_data` expects it after the last separator.
    static AppOptions options()
    {
        AppOptions o;
        o.siteUrl = QUrl("https://lumivo.example");
        return o;
    }

    // Added as a lookup adds rows: the table gives the IDs, so the first cell of each is not read.
    void addRows(const QList<QStringList>& rows)
    {
        // Cell 0 of each given row is skipped, because the table assigns IDs itself. Each row
        // needs at least six entries, or `row[5]` is out of range. For example, `rowP` becomes the
        // five cells P, S, C, T, U, and its "1" is thrown away.
        for (const QStringList& row : rows)
            results()->appendRows({{row[1], row[2], row[3], row[4], row[5]}});
    }

    void select(int row)
    {
        // ClearAndSelect with Rows replaces any earlier selection with the whole row. The index
        // comes from `results()`, so `row` counts rows in the order `results()` gives them. After
        // `order()` that is the order the table shows, which
        // `copyAndRemoveTakeTheRowTheTableShows` relies on.
        table->selectionModel()->select(results()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect |
                                            QItemSelectionModel::Rows);
    }

    // Sorted by `column` (-1: none) and filtered as the header and the filter box do it.
    void order(int column, Qt::SortOrder sortOrder, const QString& filter)
    {
        // A column of -1 clears the sort indicator, so rows keep their model order. The filter
        // text goes through the same line edit a user types into.
        table->horizontalHeader()->setSortIndicator(column, sortOrder);
        find<QLineEdit>("Filter1")->setText(filter);
        // Ordering may finish later, so this waits on `isOrdering()`. If the wait times out,
        // QVERIFY returns only from this helper: the calling test still fails, but its remaining
        // lines run first.
        QVERIFY(QTest::qWaitFor([this] { return !results()->isOrdering(); }));
    }

    // Lists column 0 of `results()` row by row. These are the IDs in the order the table shows
    // them, not a fresh 1..n numbering.
    QStringList ids() const
    {
        QStringList ids;
        for (int row = 0; row < results()->rowCount(); ++row)
            ids.append(results()->cell(row, 0));
        return ids;
    }
};

// Returns the marker "<missing>" when the file cannot be opened. A missing file then fails a
// comparison with a readable value instead of looking like an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The ID "1" is dropped by `addRows`; the remaining single letters make each field easy to spot in
// the copied text.
const QStringList rowP = {"1", "P", "S", "C", "T", "U"};

// Rows of two provinces, a municipality, two carriers and a failed lookup.
const QList<QStringList> placedRows = {
    {"1", "13800000001", "广东", "深圳", "中国移动", "t"},
    {"2", "13800000002", "北京", "北京", "中国联通", "t"},
    {"3", "13800000003", "查询失败", "查询失败", "查询失败", "查询失败"},
    {"4", "13800000004", "广东", "广州", "中国移动", "t"},
};
// Order matters here. The format chooser must offer exactly these labels in this order, and it
// proposes the first one when no format has been chosen before.
const QStringList formatLabels = {"Excel工作簿（XLSX）", "CSV文件（CSV）", "文本文件（TXT）"};

// Folders are listed as well as files, so a folder left where a file should be still shows up.
// Sorting makes the comparison independent of directory order, so the expected lists in the tests
// are written in this sorted order.
QStringList filesIn(const QString& folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    files.sort();
    return files;
}

} // namespace

// Each private slot runs as one test. A slot ending in `_data` fills the rows that the slot of the
// same name without the suffix fetches with QFETCH.
class TestResultCommands : public QObject {
    Q_OBJECT
private slots:
    void exportOutlivedByNoBoxWhenTheWindowCloses();
    void copyPutsSevenLines_data();
    void copyPutsSevenLines();
    void copyOrRemoveWithoutARowSelected_data();
    void copyOrRemoveWithoutARowSelected();
    void removeKeepsIdsAndTheNextLookupCountsRows();
    void clearAsksAndLeavesTheNumberList_data();
    void clearAsksAndLeavesTheNumberList();
    void exportWritesTheTableAndReports();
    void exportOfAnEmptyTableOrCancelled();
    void exportFailureSaysWhyAndKeepsTheOldFile_data();
    void exportFailureSaysWhyAndKeepsTheOldFile();
    void rightPressSelectsTheRowAndPopsUpTheMenu();
    void spreadsheetExportsFollowTheTextExport_data();
    void spreadsheetExportsFollowTheTextExport();
    void excelExportIsWrittenBesideTheWindow();
    void excelExportWarnsOfCellsItCut();
    void everyExportWritesTheTableAsItWasAndRefusesAnother_data();
    void everyExportWritesTheTableAsItWasAndRefusesAnother();
    void exportAddsItsExtension_data();
    void exportAddsItsExtension();
    void excelRowLimitIsCheckedBeforeTheDialog();
    void splitExportWritesAFilePerGroup_data();
    void splitExportWritesAFilePerGroup();
    void splitExportAsksBeforeReplacingFiles_data();
    void splitExportAsksBeforeReplacingFiles();
    void splitExportOfAnEmptyTableOrCancelled_data();
    void splitExportOfAnEmptyTableOrCancelled();
    void splitToExcelRefusesAGroupOverOneSheet();
    void splitExportThroughTheAccessibilityTree();
    void exportsTakeTheRowsTheTableShows_data();
    void exportsTakeTheRowsTheTableShows();
    void copyAndRemoveTakeTheRowTheTableShows();
    void splitExportTakesTheRowsTheTableShows();
};

// The expected clipboard text has CRLF line ends. After five labelled fields come a line holding a
// single space and a footer line, seven lines in all.
void TestResultCommands::copyPutsSevenLines_data()
{
    QTest::addColumn<QStringList>("row");
    QTest::addColumn<QString>("clipboard");

    // Each of the five cells after the ID lands after its own label, in table order.
    QTest::newRow("filled row") << rowP
                                << "手机号码:P\r\n所属省份:S\r\n所属城市:C\r\n卡 类 型:T\r\n"
                                   "更新时间:U\r\n \r\n本信息数据由LumivoNorvale提供 | "
                                   "https://lumivo.example";
    // Empty cells leave their labels with nothing after the colon, but the line count and the
    // footer stay the same.
    QTest::newRow("failed row with empty cells")
        << QStringList{"2", "13800138000", "", "", "", ""}
        << "手机号码:13800138000\r\n所属省份:\r\n所属城市:\r\n卡 类 型:\r\n更新时间:\r\n \r\n"
           "本信息数据由LumivoNorvale提供 | https://lumivo.example";
}

void TestResultCommands::copyPutsSevenLines()
{
    QFETCH(QStringList, row);
    QFETCH(QString, clipboard);

    TableFixture f;
    // A different row comes first, so `select(1)` proves that the selected row is copied, not the
    // first one.
    f.addRows({{"1", "other", "", "", "", ""}, row});
    f.select(1);
    f.action("cpp")->trigger();

    // Exactly one clipboard write happens, holding the whole text at once.
    QCOMPARE(f.platform.clipboard, QStringList{clipboard});
    // The notice is built from `row[1]`, the phone cell, and the status bar shows the same words.
    const QString copied = QStringLiteral("手机号码:[%1]信息已复制到剪贴板!").arg(row[1]);
    QCOMPARE(f.platform.shownTexts(), QStringList{copied});
    QVERIFY(f.platform.shown[0].icon == Platform::Icon::Information);
    QCOMPARE(f.platform.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(f.status(), copied);
}

// `selected` is -1 in every row here, so the test never calls `select` for these rows. The `if` in
// the test serves rows that would select one.
void TestResultCommands::copyOrRemoveWithoutARowSelected_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("notice");

    const QString copyNotice = QStringLiteral("请先查询再进行复制操作!");
    const QString removeNotice = QStringLiteral("请选择您要删除列表项!");
    const QList<QStringList> none;
    const QList<QStringList> one = {rowP};
    // `cpp` is the copy item and `ycxxx` the remove item. Both are tried on an empty table and on
    // a table with one unselected row.
    QTest::newRow("copy, empty table") << "cpp" << none << -1 << copyNotice;
    QTest::newRow("copy, nothing selected") << "cpp" << one << -1 << copyNotice;
    QTest::newRow("remove, empty table") << "ycxxx" << none << -1 << removeNotice;
    QTest::newRow("remove, nothing selected") << "ycxxx" << one << -1 << removeNotice;
}

void TestResultCommands::copyOrRemoveWithoutARowSelected()
{
    QFETCH(QString, item);
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, selected);
    QFETCH(QString, notice);

    TableFixture f;
    f.addRows(rows);
    if (selected >= 0)
        f.select(selected);
    f.action(item)->trigger();

    // Exactly one warning box appears and nothing else happens. The row count stays the same, the
    // clipboard stays empty, and the status keeps the text the window shows after `ready()`.
    QCOMPARE(f.platform.shownTexts(), QStringList{notice});
    QVERIFY(f.platform.shown[0].icon == Platform::Icon::Warning);
    QCOMPARE(f.results()->rowCount(), rows.size());
    QVERIFY(f.platform.clipboard.isEmpty());
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));
}

void TestResultCommands::removeKeepsIdsAndTheNextLookupCountsRows()
{
    TableFixture f;
    f.addRows({{"1", "13800000001", "", "", "", ""},
               {"2", "13800000002", "", "", "", ""},
               {"3", "13800000003", "", "", "", ""}});
    // Removes the middle row. Its neighbours must keep IDs 1 and 3 rather than being renumbered to
    // 1 and 2.
    f.select(1);
    f.action("ycxxx")->trigger();

    QCOMPARE(f.ids(), (QStringList{"1", "3"}));
    // A successful remove shows no box; only the status bar reports it.
    QVERIFY(f.platform.shown.isEmpty());
    QCOMPARE(f.status(), QStringLiteral("手机号码:[13800000002]信息已被移除..."));
    // Nothing is selected after a remove, so a second one asks for a row instead of taking one.
    auto* table = f.find<ResultTableView>("ListView1");
    // The second remove finds no selection, so it gives the same "select a row" warning and leaves
    // both rows in place.
    QVERIFY(table->selectionModel()->selectedRows().isEmpty());
    f.action("ycxxx")->trigger();
    QCOMPARE(f.ids(), (QStringList{"1", "3"}));
    QCOMPARE(f.platform.shown.size(), 1);
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("请选择您要删除列表项!"));

    // One number looked up through `Command8` adds a row whose ID counts rows. With 2 rows left,
    // the new ID is 3, which repeats the ID already in the table; the expected list 1, 3, 3 pins
    // that down.
    f.find<NumberListBox>("List1")->setEntries({"13912345678"});
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);
    QTRY_COMPARE(f.results()->rowCount(), 3);
    QCOMPARE(f.ids(), (QStringList{"1", "3", "3"}));
}

void TestResultCommands::clearAsksAndLeavesTheNumberList_data()
{
    // The answer given to the confirmation question decides whether the table is emptied.
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestResultCommands::clearAsksAndLeavesTheNumberList()
{
    QFETCH(bool, yes);

    TableFixture f;
    auto* list = f.find<NumberListBox>("List1");
    // The number list and the count label are filled first, so the test can show that clearing the
    // results leaves both unchanged.
    list->setEntries({"13800138000"});
    f.find<QLabel>("Label4")->setText("查询数量：1个号码");
    f.addRows({rowP, rowP});
    // The queued answer is taken by the one question the clear command asks.
    f.platform.askAnswers.push_back(yes);
    f.action("cll")->trigger();

    QCOMPARE(f.platform.shownTexts(), QStringList{"是否确定清空查询列表?"});
    QCOMPARE(f.platform.shown[0].kind, QStringLiteral("ask"));
    // Rows go only on a yes. The number list, the label and the status stay as they were either
    // way.
    QCOMPARE(f.results()->rowCount(), yes ? 0 : 2);
    QCOMPARE(list->entries(), QStringList{"13800138000"});
    QCOMPARE(f.find<QLabel>("Label4")->text(), QStringLiteral("查询数量：1个号码"));
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));
}

void TestResultCommands::exportOutlivedByNoBoxWhenTheWindowCloses()
{
    TableFixture f;
    TestFiles files;
    f.addRows({{"1", "13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"}});
    const QString path = files.path("结果.txt");
    // The save dialog returns this path, taking it from the front of `fileAnswers`.
    f.platform.fileAnswers.push_back(path);
    f.action("dcqb")->trigger();
    // The window goes while the file may still be written: the file is finished all the same,
    // and no outcome reaches a box or a window that is gone.
    f.window.reset();
    // Blocks until every task on the global thread pool has finished, then delivers any queued or
    // posted events. A completion that still reached a box would be recorded before the check
    // below.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(QFileInfo(path).size() > 0);
    // Only the save dialog was recorded (its text is empty). No end box followed, even though the
    // file was written in full.
    QCOMPARE(f.platform.shownTexts(), QStringList{""});
}

void TestResultCommands::exportWritesTheTableAndReports()
{
    TableFixture f;
    TestFiles files;
    f.addRows({{"1", "13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"},
               {"2", "19212345678", "查询失败", "查询失败", "查询失败", "查询失败"}});
    const QString path = files.path("结果.txt");
    f.platform.fileAnswers.push_back(path);
    // A second, empty answer is queued for the later export, which then cancels at its dialog.
    f.platform.fileAnswers.push_back(std::nullopt);
    f.action("dcqb")->trigger();
    // Waits for two shown items: the save dialog and the end box.
    QTRY_COMPARE(f.platform.shown.size(), 2);

    // The text file holds, for each row, the ID, ten spaces, then the five fields joined by three
    // spaces, encoded as GBK and ended by CRLF. For example, row 1 starts as "1" followed by ten
    // spaces and then "13800138000   ".
    const QByteArray expected =
        "1" + QByteArray(10, ' ') +
        Gbk::encode(
            QStringLiteral("13800138000   北京   北京   中国移动   2026/3/26 18:23:18\r\n")) +
        "2" + QByteArray(10, ' ') +
        Gbk::encode(QStringLiteral("19212345678   查询失败   查询失败   查询失败   查询失败\r\n"));
    QCOMPARE(readAll(path), expected);
    const ScriptedPlatform::Shown& dialog = f.platform.shown[0];
    QCOMPARE(dialog.kind, QStringLiteral("save"));
    QCOMPARE(dialog.title, QStringLiteral("请选择您要保存的位置"));
    QCOMPARE(dialog.filter.label, QStringLiteral("文本文件（TXT）"));
    QCOMPARE(dialog.filter.pattern, QStringLiteral("*.txt"));
    // Nothing chosen yet: the program's folder, where a build's user may write.
    QCOMPARE(dialog.proposed, ScriptedPlatform::firstDialogFolder());
    QCOMPARE(f.platform.shown[1].text, QStringLiteral("成功导出全部数据!"));
    QCOMPARE(f.status(), QStringLiteral("成功导出全部数据.."));

    // The next export proposes the file chosen before.
    f.action("dcqb")->trigger();
    // The second export's dialog proposes the path chosen before; its empty answer then gives the
    // cancel notice.
    QCOMPARE(f.platform.shown[2].proposed, path);
    QCOMPARE(f.platform.shown[3].text, QStringLiteral("已取消保存"));
}

void TestResultCommands::exportOfAnEmptyTableOrCancelled()
{
    TableFixture f;
    // An empty table gets an information notice before any dialog, so no file answer is needed or
    // used.
    f.action("dcqb")->trigger();
    QCOMPARE(f.platform.shownTexts(), QStringList{"没有可导出的数据!"});
    QVERIFY(f.platform.shown[0].icon == Platform::Icon::Information);
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));

    f.addRows({rowP});
    // With one row, the dialog opens and its empty answer cancels. The status stays at its
    // starting text.
    f.platform.fileAnswers.push_back(std::nullopt);
    f.action("dcqb")->trigger();
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("已取消保存"));
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));
}

void TestResultCommands::exportFailureSaysWhyAndKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("cutShort"); // writes past 4 KiB fail, as on a full disk
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("wholeReason"); // false: the reason starts so, the system says the rest

    // A missing folder gives a fixed reason, so the whole box text is compared.
    QTest::newRow("folder missing")
        << "no such folder/results.txt" << false << "文件夹不存在" << true;
    // A write cut short gives a reason that starts with this fixed text and goes on with the
    // system's own words inside parentheses, so only the start and the end are compared.
    QTest::newRow("write cut short") << "results.txt" << true << "写入文件出错（" << false;
}

void TestResultCommands::exportFailureSaysWhyAndKeepsTheOldFile()
{
    QFETCH(QString, target);
    QFETCH(bool, cutShort);
    QFETCH(QString, reason);
    QFETCH(bool, wholeReason);

    TableFixture f;
    TestFiles files;
    // The old file and a snapshot of the folder are taken so the end can show that a failed export
    // leaves both unchanged.
    files.write("results.txt", "rows of yesterday\r\n");
    const QMap<QString, QByteArray> before = files.content();
    // 200 rows make the text far larger than the 4096-byte limit. Each row is about 53 GBK bytes:
    // an ID of one to three digits, ten spaces, 11 digits, four separators of three spaces, 4+4+8
    // bytes of Chinese, "x" and CRLF. That gives roughly 10,600 bytes.
    for (int i = 1; i <= 200; ++i)
        f.addRows({{QString::number(i), "13800138000", "北京", "北京", "中国移动", "x"}});
    f.platform.fileAnswers.push_back(files.path(target));

    {
        // The limit object lives only inside this block. The check on `active()` makes the test
        // fail if the limit could not be set, instead of passing without one.
        std::optional<FileSizeLimit> limit;
        if (cutShort) {
            limit.emplace(4096);
            QVERIFY(limit->active());
        }
        f.action("dcqb")->trigger();
        // The limit holds until the worker has written, or failed to.
        QTRY_COMPARE(f.platform.shown.size(), 2);
    }

    const ScriptedPlatform::Shown& box = f.platform.shown.last();
    // When the reason is fixed the text must match exactly; otherwise only the fixed prefix and
    // the closing "）!" are checked.
    if (wholeReason)
        QCOMPARE(box.text, QStringLiteral("导出失败：%1!").arg(reason));
    else
        QVERIFY2(box.text.startsWith(QStringLiteral("导出失败：") + reason) &&
                     box.text.endsWith(QStringLiteral("）!")),
                 qPrintable(box.text));
    // The failure box is a warning.
    QVERIFY(box.icon == Platform::Icon::Warning);
    // The status is the box text with its final "!" replaced by "..". For example, "导出失败：文件夹不存在!"
    // becomes "导出失败：文件夹不存在..".
    QCOMPARE(f.status(), box.text.chopped(1) + QStringLiteral(".."));
    // Comparing whole folder contents shows that the old file keeps its bytes and that no partial
    // or extra file is left.
    QCOMPARE(files.content(), before);
}

void TestResultCommands::rightPressSelectsTheRowAndPopsUpTheMenu()
{
    TableFixture f;
    f.addRows({{"1", "13800000001", "", "", "", ""}, {"2", "13800000002", "", "", "", ""}});
    // Presses at the centre of row 1, column 1, the second row's phone cell, as a user would.
    const QRect second = f.table->visualRect(f.results()->index(1, 1));
    QTest::mousePress(f.table->viewport(), Qt::RightButton, {}, second.center());
    QTRY_VERIFY(f.find<QMenu>("menu")->isVisible());
    // The menu is hidden before the next step, so it does not stay open while the copy action is
    // triggered.
    f.find<QMenu>("menu")->hide();

    // The copy takes the row that the right press selected, the second phone.
    f.action("cpp")->trigger();
    QCOMPARE(f.platform.clipboard.size(), 1);
    QVERIFY(f.platform.clipboard[0].startsWith("手机号码:13800000002\r\n"));
}

void TestResultCommands::spreadsheetExportsFollowTheTextExport_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("pattern");
    // The XLSX file must start with the zip local-header signature. The CSV must start with a
    // UTF-8 byte order mark, then "ID," and the phone column's title.
    QTest::addColumn<QByteArray>("start"); // what the written file begins with

    QTest::newRow("Excel") << "dcexcel"
                           << "Excel工作簿（XLSX）"
                           << "*.xlsx" << QByteArray("PK\x03\x04");
    QTest::newRow("CSV") << "dccsv"
                         << "CSV文件（CSV）"
                         << "*.csv"
                         << QByteArray("\xEF\xBB\xBFID,") + QStringLiteral("手机号码").toUtf8();
}

void TestResultCommands::spreadsheetExportsFollowTheTextExport()
{
    QFETCH(QString, item);
    QFETCH(QString, label);
    QFETCH(QString, pattern);
    QFETCH(QByteArray, start);

    TableFixture f;
    // Each spreadsheet export is checked in the same three steps as the text export: empty table,
    // cancelled dialog, then a real write.
    f.action(item)->trigger();
    QCOMPARE(f.platform.shownTexts(), QStringList{"没有可导出的数据!"});

    f.addRows({{"1", "13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"}});
    f.platform.fileAnswers.push_back(std::nullopt);
    f.action(item)->trigger();
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("已取消保存"));
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));

    TestFiles files;
    // `mid(1)` drops the leading "*" of the pattern. For example, "*.xlsx" gives the name
    // "结果.xlsx".
    const QString path = files.path("结果" + pattern.mid(1));
    f.platform.fileAnswers.push_back(path);
    f.action(item)->trigger();
    QTRY_COMPARE(f.platform.shown.last().text, QStringLiteral("成功导出全部数据!"));
    // The item before last is the save dialog, because the end box is shown after it.
    const ScriptedPlatform::Shown& dialog = f.platform.shown[f.platform.shown.size() - 2];
    QCOMPARE(dialog.kind, QStringLiteral("save"));
    QCOMPARE(dialog.title, QStringLiteral("请选择您要保存的位置"));
    QCOMPARE(dialog.filter.label, label);
    QCOMPARE(dialog.filter.pattern, pattern);
    QCOMPARE(f.status(), QStringLiteral("成功导出全部数据.."));
    // On a mismatch, the failure message gives the file's first 16 bytes in hex.
    QVERIFY2(readAll(path).startsWith(start), readAll(path).left(16).toHex().constData());

    // Each kind of export proposes its own last file; the text export has none yet, and opens
    // in the folder chosen last.
    f.platform.fileAnswers.push_back(std::nullopt);
    // The same kind of export proposes the file it just wrote.
    f.action(item)->trigger();
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed, path);
    f.platform.fileAnswers.push_back(std::nullopt);
    // The text export has no file of its own yet, so it proposes only the folder of the file
    // chosen last.
    f.action("dcqb")->trigger();
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed,
             QFileInfo(path).absolutePath());
}

void TestResultCommands::excelExportIsWrittenBesideTheWindow()
{
    TableFixture f;
    TestFiles files;
    f.addRows({rowP, rowP});
    const QString path = files.path("结果.xlsx");
    f.platform.fileAnswers.push_back(path);
    f.action("dcexcel")->trigger();
    // The command has returned to the event loop before the workbook is written.
    QCOMPARE(f.status(), QStringLiteral("正在导出.."));
    QCOMPARE(f.platform.shown.size(), 1);
    QCOMPARE(f.platform.shown[0].kind, QStringLiteral("save"));

    // Meanwhile the table may change, and every export is refused until this one is written.
    f.addRows({rowP});
    for (const QString item : {"dcexcel", "dccsv", "dcqb"})
        f.action(item)->trigger();
    QCOMPARE(f.platform.shownTexts(),
             (QStringList{"", "正在导出，请稍候!", "正在导出，请稍候!", "正在导出，请稍候!"}));
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Warning);
    // The one queued answer went to the first dialog. None of the refused commands reached a
    // dialog, as the four shown texts confirm.
    QCOMPARE(f.platform.fileAnswers.size(), 0u);

    QTRY_COMPARE(f.platform.shown.last().text, QStringLiteral("成功导出全部数据!"));
    QCOMPARE(f.status(), QStringLiteral("成功导出全部数据.."));
    QVERIFY(readAll(path).startsWith("PK\x03\x04"));

    // Once written, the next export goes ahead.
    f.platform.fileAnswers.push_back(std::nullopt);
    // After the write ends, the lock is released: the next export opens its dialog and cancels on
    // the empty answer.
    f.action("dcexcel")->trigger();
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("已取消保存"));
}

void TestResultCommands::excelExportWarnsOfCellsItCut()
{
    TableFixture f;
    TestFiles files;
    // The province cell has 40000 characters, over the 32767-character cell limit named in the
    // expected warning.
    f.addRows({rowP, {"2", "13800138000", QString(40000, u'x'), "C", "T", "U"}});
    f.platform.fileAnswers.push_back(files.path("结果.xlsx"));
    f.action("dcexcel")->trigger();

    // Three items are expected: the dialog, the success box, then a separate warning. The warning
    // counts 1 cut cell and gives its first row as 2, the table's second row counted from 1.
    QTRY_COMPARE(f.platform.shown.size(), 3);
    QCOMPARE(f.platform.shownTexts(),
             (QStringList{"", "成功导出全部数据!",
                          "表中第 2 行起有 1 个单元格超过 Excel 单元格 32767 "
                          "个字符的上限，超出部分未保存!"}));
    QCOMPARE(f.platform.shown.last().title, QStringLiteral("提示"));
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Warning);
    QCOMPARE(f.status(), QStringLiteral("成功导出全部数据.."));
}

void TestResultCommands::everyExportWritesTheTableAsItWasAndRefusesAnother_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");
    // The CSV file has one header line before its rows; the text file has none.
    QTest::addColumn<int>("headerLines");

    QTest::newRow("text") << "dcqb"
                          << "结果.txt" << 0;
    QTest::newRow("CSV") << "dccsv"
                         << "结果.csv" << 1;
}

void TestResultCommands::everyExportWritesTheTableAsItWasAndRefusesAnother()
{
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(int, headerLines);

    TableFixture f;
    TestFiles files;
    // An old file at the chosen name must be replaced in full.
    files.write(name, "rows of yesterday\r\n");
    f.addRows({rowP, rowP});
    const QString path = files.path(name);
    f.platform.fileAnswers.push_back(path);
    f.action(item)->trigger();
    // The command has returned to the event loop before the file is written.
    QCOMPARE(f.status(), QStringLiteral("正在导出.."));
    QCOMPARE(f.platform.shownTexts(), QStringList{""});

    // A row added now is not in this file, and no other export starts meanwhile.
    f.addRows({rowP});
    for (const QString other : {"dcexcel", "dccsv", "dcqb"})
        f.action(other)->trigger();
    QCOMPARE(f.platform.shownTexts(),
             (QStringList{"", "正在导出，请稍候!", "正在导出，请稍候!", "正在导出，请稍候!"}));
    QCOMPARE(f.platform.fileAnswers.size(), 0u);

    QTRY_COMPARE(f.platform.shown.last().text, QStringLiteral("成功导出全部数据!"));
    QCOMPARE(f.status(), QStringLiteral("成功导出全部数据.."));
    // Only the two rows present when the export started are in the file, plus any header. The row
    // added later would have made the count 3 or 4.
    QCOMPARE(readAll(path).count('\n'), 2 + headerLines);
    // Only the target name remains in the folder, so any temporary file used while writing is
    // gone.
    QCOMPARE(files.content().keys(), QStringList{name}); // no temporary file left beside it

    f.platform.fileAnswers.push_back(std::nullopt);
    f.action(item)->trigger();
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("已取消保存"));
}

void TestResultCommands::exportAddsItsExtension_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    QTest::newRow("Excel, no extension") << "dcexcel"
                                         << "结果"
                                         << "结果.xlsx";
    QTest::newRow("CSV, no extension") << "dccsv"
                                       << "结果"
                                       << "结果.csv";
    // The dot in the folder name "v1.2" is not taken as the file's extension, so ".csv" is still
    // added.
    QTest::newRow("CSV, a dot in the folder only") << "dccsv"
                                                   << "v1.2/结果"
                                                   << "v1.2/结果.csv";
    // A name that already has an extension keeps it, even a different one.
    QTest::newRow("CSV, another extension kept") << "dccsv"
                                                 << "结果.txt"
                                                 << "结果.txt";
    // The text export adds no ".txt"; it writes the name as typed.
    QTest::newRow("text, written as typed") << "dcqb"
                                            << "结果"
                                            << "结果";
}

void TestResultCommands::exportAddsItsExtension()
{
    QFETCH(QString, item);
    QFETCH(QString, typed);
    QFETCH(QString, written);

    TableFixture f;
    TestFiles files;
    // The folder used by the "v1.2" row is created up front; the other rows do not need it.
    QDir().mkpath(files.path("v1.2"));
    f.addRows({rowP});
    f.platform.fileAnswers.push_back(files.path(typed));
    f.action(item)->trigger();
    QTRY_COMPARE(f.platform.shown.last().text, QStringLiteral("成功导出全部数据!"));
    QVERIFY(QFileInfo(files.path(written)).isFile());
    // When an extension was added, nothing was written under the bare typed name.
    if (typed != written)
        QVERIFY(!QFileInfo::exists(files.path(typed)));

    // The next dialog proposes the file as it was written.
    f.platform.fileAnswers.push_back(std::nullopt);
    f.action(item)->trigger();
    // The next dialog proposes the written path, with the extension added.
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed, files.path(written));
}

void TestResultCommands::excelRowLimitIsCheckedBeforeTheDialog()
{
    TableFixture f;
    const ResultRow row{"13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"};
    // 1048575 rows is exactly the most a sheet holds, according to the expected message.
    f.results()->appendRows(QVector<ResultRow>(1048575, row));
    f.platform.fileAnswers.push_back(std::nullopt);
    f.action("dcexcel")->trigger();
    // Two items are shown, the dialog and the cancel notice, so the check passes at the limit.
    QCOMPARE(f.platform.shown.size(), 2); // a full sheet still fits: the dialog opens
    QCOMPARE(f.platform.shown[0].kind, QStringLiteral("save"));

    // One more row makes 1048576, and the refusal comes before any dialog.
    f.results()->appendRows({row});
    f.action("dcexcel")->trigger();
    // Only one item was added, and it is a notification.
    QCOMPARE(f.platform.shown.size(), 3);
    const ScriptedPlatform::Shown& refusal = f.platform.shown.last();
    QCOMPARE(refusal.kind, QStringLiteral("notify"));
    QCOMPARE(refusal.text, QStringLiteral("表中有 1048576 行，超过 Excel 工作表最多容纳的 1048575 "
                                          "行，请使用“导出为CSV”导出全部数据!"));
    QCOMPARE(refusal.title, QStringLiteral("提示"));
    QVERIFY(refusal.icon == Platform::Icon::Warning);

    // The CSV export the message points to takes the same table.
    f.platform.fileAnswers.push_back(std::nullopt);
    // The CSV export that the message suggests opens its dialog on the same 1048576 rows, as the
    // fourth item shown.
    f.action("dccsv")->trigger();
    QCOMPARE(f.platform.shown[3].kind, QStringLiteral("save"));
}

void TestResultCommands::splitExportWritesAFilePerGroup_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("format");
    // The file names are in the sorted order `filesIn` returns.
    QTest::addColumn<QStringList>("files"); // by name
    QTest::addColumn<QString>("grouped");

    QTest::newRow("by province, CSV")
        << "dcsf"
        << "CSV文件（CSV）" << QStringList{"北京.csv", "广东.csv", "查询失败.csv"} << "省份";
    // By city, a group is named province-city. Where province and city are the same, as with 北京
    // and the failed rows, the file takes the single name.
    QTest::newRow("by city, Excel")
        << "dccs"
        << "Excel工作簿（XLSX）"
        << QStringList{"北京.xlsx", "广东-广州.xlsx", "广东-深圳.xlsx", "查询失败.xlsx"} << "城市";
    QTest::newRow("by carrier, text")
        << "dcyys"
        << "文本文件（TXT）" << QStringList{"中国移动.txt", "中国联通.txt", "查询失败.txt"}
        << "运营商";
}

void TestResultCommands::splitExportWritesAFilePerGroup()
{
    QFETCH(QString, item);
    QFETCH(QString, format);
    QFETCH(QStringList, files);
    QFETCH(QString, grouped);

    TableFixture f;
    TestFiles folder;
    f.addRows(placedRows);
    // `path("")` is the temporary folder itself, returned by the folder dialog.
    f.platform.fileAnswers.push_back(folder.path(""));
    // The format chooser returns this label.
    f.platform.itemAnswers.push_back(format);
    f.action(item)->trigger();

    // Written off the GUI thread, with its rows in the progress bar; other exports wait.
    QCOMPARE(f.status(), QStringLiteral("正在导出.."));
    auto* progress = f.find<QProgressBar>("batchProgress");
    QVERIFY(progress->isVisible());
    // The progress bar's maximum is the row count, 4, not the number of files.
    QCOMPARE(progress->maximum(), 4);
    // While the split export runs, a plain export is refused with the "please wait" warning.
    f.action("dcqb")->trigger();
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("正在导出，请稍候!"));

    // The summary gives the grouping, the file count, the total rows and the folder with native
    // separators. For example, "by carrier" gives 3 files and 4 rows.
    const QString summary = QStringLiteral("已按%1导出 %2 个文件，共 4 行，保存在：%3")
                                .arg(grouped)
                                .arg(files.size())
                                .arg(QDir::toNativeSeparators(folder.path("")));
    QTRY_COMPARE(f.platform.shown.last().text, summary);
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Information);
    QCOMPARE(f.platform.shown.last().title, QStringLiteral("提示"));
    QCOMPARE(f.status(), summary);
    QVERIFY(progress->isHidden());
    QCOMPARE(filesIn(folder.path("")), files);
    // Every dialog had a scripted answer.
    QCOMPARE(f.platform.unscripted, 0);

    // The folder dialog comes first, then the format chooser, which proposes the first label when
    // nothing was chosen before.
    const ScriptedPlatform::Shown& dialog = f.platform.shown[0];
    QCOMPARE(dialog.kind, QStringLiteral("folder"));
    QCOMPARE(dialog.title, QStringLiteral("请选择您要保存的文件夹"));
    QCOMPARE(dialog.proposed, ScriptedPlatform::firstDialogFolder());
    const ScriptedPlatform::Shown& choice = f.platform.shown[1];
    QCOMPARE(choice.kind, QStringLiteral("choose"));
    QCOMPARE(choice.text, QStringLiteral("请选择导出的文件格式："));
    QCOMPARE(choice.title, QStringLiteral("提示"));
    QCOMPARE(choice.items, formatLabels);
    QCOMPARE(choice.proposed, formatLabels.first());

    // The next split export starts in that folder with that format, as does the save dialog.
    f.platform.fileAnswers.push_back(std::nullopt);
    f.action("dcsf")->trigger();
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed, folder.path(""));
    f.platform.fileAnswers.push_back(folder.path(""));
    // Next it passes the folder step and cancels at the chooser, which proposes the format used
    // last.
    f.platform.itemAnswers.push_back(std::nullopt);
    f.action("dcsf")->trigger();
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed, format);
    f.platform.fileAnswers.push_back(std::nullopt);
    // The save dialog of the text export proposes the same folder.
    f.action("dcqb")->trigger();
    QCOMPARE(f.platform.shown[f.platform.shown.size() - 2].proposed, folder.path(""));
    // None of the cancelled commands wrote anything.
    QCOMPARE(filesIn(folder.path("")), files);
}

void TestResultCommands::splitExportAsksBeforeReplacingFiles_data()
{
    QTest::addColumn<bool>("yes");
    // The "yes, but one cannot be written" row puts a folder at 北京.csv, so that one file fails.
    QTest::addColumn<bool>("folderInTheWay"); // 北京.csv is a folder: that file cannot be written
    QTest::addColumn<QString>("outcome");     // %1: the folder

    QTest::newRow("no") << false << false << "已取消保存";
    QTest::newRow("yes") << true << false << "已按省份导出 3 个文件，共 4 行，保存在：%1";
    // In the failure row, `%2` is the system's reason. The text then gives what was written before
    // the failure.
    QTest::newRow("yes, but one cannot be written")
        << true << true << "“北京.csv”导出失败：%2；此前已导出 1 个文件，共 2 行，保存在：%1";
}

void TestResultCommands::splitExportAsksBeforeReplacingFiles()
{
    QFETCH(bool, yes);
    QFETCH(bool, folderInTheWay);
    QFETCH(QString, outcome);

    TableFixture f;
    TestFiles folder;
    // A file from an earlier export and an unrelated file are both present. Only names the export
    // would write count as clashes.
    folder.write("广东.csv", "rows of yesterday\r\n");
    folder.write("readme.txt", "not ours\r\n");
    if (folderInTheWay)
        QVERIFY(QDir().mkpath(folder.path("北京.csv")));
    else
        folder.write("北京.csv", "rows of yesterday\r\n");
    const QMap<QString, QByteArray> before = folder.content();
    f.addRows(placedRows);
    f.platform.fileAnswers.push_back(folder.path(""));
    f.platform.itemAnswers.push_back("CSV文件（CSV）");
    f.platform.askAnswers.push_back(yes);
    f.action("dcsf")->trigger();

    // The question is the third item shown, after the folder and format dialogs. It counts 2
    // clashing names, 广东.csv and 北京.csv, and counts the folder at 北京.csv too.
    const ScriptedPlatform::Shown& question = f.platform.shown[2];
    QCOMPARE(question.kind, QStringLiteral("ask"));
    QCOMPARE(question.text,
             QStringLiteral("所选文件夹中已有 2 个同名文件（如“广东.csv”），是否全部覆盖?"));
    QCOMPARE(question.title, QStringLiteral("提示"));
    // Waits for the fourth item, the outcome box.
    QTRY_COMPARE(f.platform.shown.size(), 4);
    const ScriptedPlatform::Shown& box = f.platform.shown[3];
    const QString shownFolder = QDir::toNativeSeparators(folder.path(""));
    if (!yes) {
        QCOMPARE(box.text, outcome);
    } else if (folderInTheWay) {
        // The reason is the system's; the box names the file, then what was written before it.
        const QString reason = box.text.section(u'：', 1).section(u'；', 0, 0);
        QVERIFY2(!reason.isEmpty(), qPrintable(box.text));
        QCOMPARE(box.text, outcome.arg(shownFolder, reason));
    } else {
        QCOMPARE(box.text, outcome.arg(shownFolder));
    }
    // Only a failure uses the warning icon; a full or cancelled export shows information.
    QVERIFY(box.icon == (folderInTheWay ? Platform::Icon::Warning : Platform::Icon::Information));

    const QMap<QString, QByteArray> after = folder.content();
    // On "no", the folder is left exactly as it was and the status is unchanged.
    if (!yes) {
        QCOMPARE(after, before);
        QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));
        return;
    }
    QCOMPARE(f.status(), box.text);
    // A file the export would not write is never touched.
    QCOMPARE(after.value("readme.txt"), before.value("readme.txt"));
    QVERIFY(after.value("广东.csv").startsWith("\xEF\xBB\xBFID,"));
    // The Guangdong file has a header plus table rows 1 and 4, so 3 lines.
    QCOMPARE(after.value("广东.csv").count('\n'), 3); // the header and rows 1 and 4
    // In the failure case, one file of two rows (the Guangdong rows) was written before 北京.csv
    // failed, and the failed-lookup group is not written after the failure.
    QCOMPARE(after.contains("查询失败.csv"), !folderInTheWay);
}

void TestResultCommands::splitExportOfAnEmptyTableOrCancelled_data()
{
    QTest::addColumn<bool>("rows");
    QTest::addColumn<bool>("folderChosen");
    // The expected list holds the `kind` of each shown item in order, then the text of the last
    // one.
    QTest::addColumn<QStringList>("shown"); // the kinds of what was shown, then the last box

    // An empty table stops before any dialog, so the queued answers go unused.
    QTest::newRow("empty table") << false << false << QStringList{"notify", "没有可导出的数据!"};
    QTest::newRow("no folder") << true << false << QStringList{"folder", "notify", "已取消保存"};
    QTest::newRow("no format") << true << true
                               << QStringList{"folder", "choose", "notify", "已取消保存"};
}

void TestResultCommands::splitExportOfAnEmptyTableOrCancelled()
{
    QFETCH(bool, rows);
    QFETCH(bool, folderChosen);
    QFETCH(QStringList, shown);

    TableFixture f;
    TestFiles folder;
    if (rows)
        f.addRows(placedRows);
    // An empty folder answer cancels at the first dialog; a chosen folder lets the empty format
    // answer cancel at the chooser.
    f.platform.fileAnswers.push_back(folderChosen ? std::optional(folder.path("")) : std::nullopt);
    f.platform.itemAnswers.push_back(std::nullopt);
    f.action("dccs")->trigger();

    QStringList kinds;
    for (const ScriptedPlatform::Shown& one : f.platform.shown)
        kinds.append(one.kind);
    kinds.append(f.platform.shown.last().text);
    QCOMPARE(kinds, shown);
    // Each of these endings is an information notice. The status stays unchanged and the folder
    // stays empty.
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Information);
    QCOMPARE(f.status(), QStringLiteral("检测更新中请稍等.."));
    QCOMPARE(filesIn(folder.path("")), QStringList());
}

void TestResultCommands::splitToExcelRefusesAGroupOverOneSheet()
{
    TableFixture f;
    TestFiles folder;
    const ResultRow beijing{"13800138000", "北京", "北京", "中国移动", "t"};
    const ResultRow guangdong{"13800138001", "广东", "深圳", "中国移动", "t"};
    f.results()->appendRows({guangdong});
    // 1048576 rows in one province group is one over the sheet limit, while the Guangdong group
    // has a single row.
    f.results()->appendRows(QVector<ResultRow>(1048576, beijing));
    f.platform.fileAnswers.push_back(folder.path(""));
    f.platform.itemAnswers.push_back("Excel工作簿（XLSX）");
    f.action("dcsf")->trigger();

    // The refusal names the group that is too large, and no file, not even the small group's, is
    // written.
    const ScriptedPlatform::Shown& refusal = f.platform.shown.last();
    QCOMPARE(refusal.text, QStringLiteral("“北京”有 1048576 行，超过 Excel 工作表最多容纳的 "
                                          "1048575 行，请选择CSV或文本格式导出!"));
    QVERIFY(refusal.icon == Platform::Icon::Warning);
    QCOMPARE(filesIn(folder.path("")), QStringList());

    // CSV has no such limit: the same groups are written.
    f.platform.fileAnswers.push_back(folder.path(""));
    f.platform.itemAnswers.push_back("CSV文件（CSV）");
    // With CSV the same two groups go ahead and the export starts at once. The long timeout allows
    // for writing over a million rows.
    f.action("dcsf")->trigger();
    QCOMPARE(f.status(), QStringLiteral("正在导出.."));
    QTRY_VERIFY_WITH_TIMEOUT(f.platform.shown.last().text.startsWith("已按省份导出 2 个文件"),
                             60000);
    QCOMPARE(filesIn(folder.path("")), (QStringList{"北京.csv", "广东.csv"}));
}

void TestResultCommands::splitExportThroughTheAccessibilityTree()
{
    TableFixture f;
    TestFiles folder;
    f.addRows(placedRows);
    // The pop-up menu as a screen reader user opens it, its item found by what it says.
    const QRect first = f.table->visualRect(f.results()->index(0, 1));
    QTest::mousePress(f.table->viewport(), Qt::RightButton, {}, first.center());
    auto* menu = f.find<QMenu>("menu");
    QTRY_VERIFY(menu->isVisible());
    // The menu's accessibility interface lists its items as children, which are searched by their
    // accessible name.
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(menu);
    QVERIFY(tree);
    QAccessibleInterface* item = nullptr;
    for (int i = 0; i < tree->childCount() && !item; ++i)
        if (tree->child(i)->text(QAccessible::Name) == QStringLiteral("按运营商导出"))
            item = tree->child(i);
    QVERIFY(item);
    QCOMPARE(item->role(), QAccessible::MenuItem);
    // The item must offer the press action, which a screen reader uses to activate it.
    QVERIFY(
        item->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    f.platform.fileAnswers.push_back(folder.path(""));
    f.platform.itemAnswers.push_back("CSV文件（CSV）");
    // Pressing through the accessible interface starts the export with the answers queued just
    // before; the menu is hidden afterwards.
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    menu->hide();
    QTRY_COMPARE(f.platform.shown.last().text,
                 QStringLiteral("已按运营商导出 3 个文件，共 4 行，保存在：%1")
                     .arg(QDir::toNativeSeparators(folder.path(""))));
    QCOMPARE(filesIn(folder.path("")),
             (QStringList{"中国移动.csv", "中国联通.csv", "查询失败.csv"}));
}

void TestResultCommands::exportsTakeTheRowsTheTableShows_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("filter");
    // The phones are listed in the order the file must hold them.
    QTest::addColumn<QStringList>("phones"); // as written, in order
    QTest::addColumn<QString>("box");

    const QString all = QStringLiteral("成功导出全部数据!");
    // The filter "广东" keeps the rows with phones 1 and 3. With no sort they stay in model order.
    QTest::newRow("text, filtered")
        << "dcqb" << -1 << "广东" << QStringList{"13800000001", "13800000003"}
        << "成功导出筛选后的 2 行数据!";
    // Sorting by province in descending order puts the two 广东 rows before 北京, giving phones 1, 3,
    // 2.
    QTest::newRow("text, sorted") << "dcqb" << int(ResultTableModel::Province) << ""
                                  << QStringList{"13800000001", "13800000003", "13800000002"}
                                  << all;
    // The filter "联通" keeps rows 2 and 3. Sorting by phone in descending order puts 3 first.
    QTest::newRow("CSV, filtered and sorted")
        << "dccsv" << int(ResultTableModel::Phone) << "联通"
        << QStringList{"13800000003", "13800000002"} << "成功导出筛选后的 2 行数据!";
    // A filter that keeps nothing gives the empty-table notice, and no file is created.
    QTest::newRow("text, filter matches none")
        << "dcqb" << -1 << "上海" << QStringList{} << "没有可导出的数据!";
}

// What the table shows, in its order, each row with its own ID; the end box says when a filter
// left rows out.
void TestResultCommands::exportsTakeTheRowsTheTableShows()
{
    QFETCH(QString, item);
    QFETCH(int, column);
    QFETCH(QString, filter);
    QFETCH(QStringList, phones);
    QFETCH(QString, box);

    TableFixture f;
    f.addRows({{"1", "13800000001", "广东", "深圳", "中国移动", "t"},
               {"2", "13800000002", "北京", "北京", "中国联通", "t"},
               {"3", "13800000003", "广东", "广州", "中国联通", "t"}});
    // Every row here uses descending order; a column of -1 means no sort.
    f.order(column, Qt::DescendingOrder, filter);
    TestFiles files;
    const QString path = files.path(item == "dccsv" ? "结果.csv" : "结果.txt");
    f.platform.fileAnswers.push_back(path);
    f.action(item)->trigger();
    QTRY_COMPARE(f.platform.shown.last().text, box);
    if (phones.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Information);

    QStringList written;
    // The file is decoded as UTF-8, which is enough for the ASCII phone and ID cells that are
    // compared. Any GBK fields decode wrongly but are not read.
    const QStringList lines = QString::fromUtf8(readAll(path)).split("\r\n", Qt::SkipEmptyParts);
    // The CSV header line is skipped.
    for (const QString& line : lines.mid(item == "dccsv" ? 1 : 0)) {
        // Skipping empty parts makes the runs of spaces in the text format act as single
        // separators.
        const QStringList cells = line.split(
            item == "dccsv" ? QStringLiteral(",") : QStringLiteral(" "), Qt::SkipEmptyParts);
        written.append(cells.value(1));
        // The ID is the row's own: its phone's last digit.
        QCOMPARE(cells.value(0), cells.value(1).right(1));
    }
    QCOMPARE(written, phones);
}

void TestResultCommands::copyAndRemoveTakeTheRowTheTableShows()
{
    TableFixture f;
    f.addRows({{"1", "13800000001", "广东", "深圳", "中国移动", "t"},
               {"2", "13800000002", "北京", "北京", "中国联通", "t"},
               {"3", "13800000003", "广东", "广州", "中国联通", "t"}});
    // Filtered to 广东 and sorted by ID in descending order, the table shows IDs 3 then 1.
    f.order(ResultTableModel::Id, Qt::DescendingOrder, QStringLiteral("广东"));
    QCOMPARE(f.ids(), (QStringList{"3", "1"}));
    // Shown row 1 is the row with ID 1, so its phone ending in 1 is copied.
    f.select(1);
    f.action("cpp")->trigger();
    QCOMPARE(f.platform.clipboard.size(), 1);
    QVERIFY(f.platform.clipboard[0].startsWith(
        "手机号码:13800000001\r\n所属省份:广东\r\n所属城市:深圳"));

    // Shown row 0 is ID 3, so that row is removed even though its underlying row is not row 0.
    f.select(0);
    f.action("ycxxx")->trigger();
    QCOMPARE(f.status(), QStringLiteral("手机号码:[13800000003]信息已被移除..."));
    QCOMPARE(f.ids(), (QStringList{"1"}));
    // The underlying table keeps the rows with phones ending in 1 and 2; the second of them is the
    // 北京 row that the filter hides.
    QCOMPARE(f.results()->table().rowCount(), 2);
    QCOMPARE(f.results()->table().cell(1, ResultTableModel::Phone), QStringLiteral("13800000002"));
    // The selection is cleared after the remove, as with an unfiltered table.
    QVERIFY(f.table->selectionModel()->selectedRows().isEmpty());
}

// Groups of the rows the filter took, and the end box says a filter left rows out.
void TestResultCommands::splitExportTakesTheRowsTheTableShows()
{
    TableFixture f;
    f.addRows({{"1", "13800000001", "广东", "深圳", "中国移动", "t"},
               {"2", "13800000002", "北京", "北京", "中国联通", "t"},
               {"3", "13800000003", "广东", "广州", "中国联通", "t"}});
    // The filter "联通" keeps the 北京 row and one 广东 row, so two files are written. The summary says
    // the rows are filtered ones.
    f.order(ResultTableModel::Phone, Qt::DescendingOrder, QStringLiteral("联通"));
    TestFiles folder;
    f.platform.fileAnswers.push_back(folder.path(""));
    f.platform.itemAnswers.push_back(QStringLiteral("文本文件（TXT）"));
    f.action("dcsf")->trigger();

    const QString summary = QStringLiteral("已按省份导出 2 个文件，共筛选后的 2 行，保存在：%1")
                                .arg(QDir::toNativeSeparators(folder.path("")));
    QTRY_COMPARE(f.platform.shown.last().text, summary);
    QCOMPARE(filesIn(folder.path("")), (QStringList{"北京.txt", "广东.txt"}));
    const QByteArray guangdong = readAll(folder.path("广东.txt"));
    // The 广东 file holds one line, starting with that row's own ID, 3.
    QVERIFY(guangdong.startsWith("3 "));
    QCOMPARE(guangdong.count("\r\n"), 1);
}

QTEST_MAIN(TestResultCommands)
#include "tst_resultcommands.moc"
