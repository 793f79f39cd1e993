// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbers/NumberList.h"
#include "numbers/NumberListBox.h"
#include "support/MainWindowFixture.h"
#include "support/TestFiles.h"
#include "support/TestWorkbook.h"
#include "text/Gbk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

namespace {

// Tests the main window's number list as a user meets it. It covers importing text, spreadsheet
// and CSV files through the open dialog or by a drop, adding typed numbers, clearing, and removing
// repeats. ListFixture extends MainWindowFixture with the list box, its count label and helpers.
// Answers queued in platform.inputAnswers, fileAnswers and askAnswers are taken by the dialogs the
// window opens. platform.shown then records those dialogs for the checks. Files are read on
// another thread, so the helpers and several tests wait until the import button is enabled again
// before they read the list. The LibreOffice helpers at the end build a real workbook and CSV for
// one round-trip test.
struct ListFixture : MainWindowFixture {
    // The base fixture is built before these member initializers run, so the window they search
    // already exists; the object names are the window's own and are used as they stand.
    NumberListBox* list = find<NumberListBox>("List1");
    QLabel* label = find<QLabel>("Label4");

    // ready() runs after the lookups. Without it, as dropIsRefusedWhileImportIsNotUsable shows
    // with a bare MainWindowFixture, import is still disabled.
    ListFixture() { ready(); }

    void addNumber(const std::optional<QString>& typed)
    {
        // The answer must be queued before the click, because the click opens the input box and
        // the scripted platform hands it the queued answer. std::nullopt plays a cancelled box and
        // an empty QString an OK on nothing, as the "cancel" and "ok on empty" rows of
        // addChecksTheTypedNumber show.
        platform.inputAnswers.push_back(typed);
        QTest::mouseClick(find<QPushButton>("Command6"), Qt::LeftButton);
    }

    // Command2 is the button importFile clicks and whose enabled state marks a read in progress,
    // as readOutlivedByNothingWhenTheWindowCloses checks right after the click.
    QPushButton* importButton() const { return find<QPushButton>("Command2"); }

    // The file is read on another thread: waits until the import command is usable again.
    void importFile(const std::optional<QString>& path)
    {
        // A queued nullopt cancels the open dialog, so no read starts and the button is usable
        // again at once.
        platform.fileAnswers.push_back(path);
        QTest::mouseClick(importButton(), Qt::LeftButton);
        // The 120 s timeout leaves room for the largest imports here, such as the 2,000,000-line
        // file of importsLargeFiles.
        QTRY_VERIFY_WITH_TIMEOUT(importButton()->isEnabled(), 120000);
    }

    // Sends a drag of `path` over the list and drops it; true when the list took it.
    bool dropFile(const QString& path)
    {
        // The URL list is all the list box gets; the file's extension decides how it is read, as
        // droppedSpreadsheetOrCsvImportsByExtension shows.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(20, 20);
        // The point (20, 20) is in viewport coordinates and is used for both events, as a real
        // drag would enter and drop at the same place.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &enter);
        // A drag enter that is refused means no drop would follow, so none is sent;
        // dropIsRefusedWhileImportIsNotUsable and the .xls case rely on this false.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(list->viewport(), &drop);
        // The dropped file is read on another thread; true only once it is in.
        return drop.isAccepted() &&
               QTest::qWaitFor([this] { return importButton()->isEnabled(); }, 120000);
    }
};

} // namespace

// Each slot with a _data partner runs once per row that partner adds, and QFETCH reads that row's
// columns by name.
class TestNumberList : public QObject {
    Q_OBJECT
private slots:
    void readOutlivedByNothingWhenTheWindowCloses();
    void importReplacesTheListWithTheFileLines_data();
    void importReplacesTheListWithTheFileLines();
    void importDialogProposesTheProgramFolderThenTheLastFile();
    void cancelledImportChangesNothing();
    void unreadableFileLeavesTheListAndSaysWhy_data();
    void unreadableFileLeavesTheListAndSaysWhy();
    void importBeyondSixteenBitPositions();
    void importsLargeFiles_data();
    void importsLargeFiles();
    void addChecksTheTypedNumber_data();
    void addChecksTheTypedNumber();
    void addingADuplicateGivesASecondEntry();
    void aRefusalGivesWayToTheNextAdd();
    void addedNumberAndImportedListAreShown();
    void clearAsksAndTheLabelFollows_data();
    void clearAsksAndTheLabelFollows();
    void removeDuplicatesKeepsTheFirstAsALookupReadsIt_data();
    void removeDuplicatesKeepsTheFirstAsALookupReadsIt();
    void removeDuplicatesOfAMillionEntries();
    void removeDuplicatesWaitsForARunOrARead();
    void repeatsAreToldOnlyOfTheListCounted();
    void rightPressOverEmptyListPopsUpClearMenu();
    void selectionEventAlsoWhenTheProgramSelects();
    void aLargeImportScrollsToTheEntryTheProgramSelects_data();
    void aLargeImportScrollsToTheEntryTheProgramSelects();
    void entrySelectedBeforeTheViewPlacedAnyIsShown_data();
    void entrySelectedBeforeTheViewPlacedAnyIsShown();
    void droppedTextFileImportsLikeTheButton();
    void dropIsRefusedWhileImportIsNotUsable();
    void importDialogOffersTextThenSpreadsheetAndCsv();
    void importDialogKeepsItsFolderAndTheKindLastImported();
    void spreadsheetImportsItsNumberColumnThroughTheDialog();
    void spreadsheetWithoutNumbersLeavesTheListAndSaysWhy();
    void droppedSpreadsheetOrCsvImportsByExtension_data();
    void droppedSpreadsheetOrCsvImportsByExtension();
    void libreOfficeWorkbookAndCsvOfAHundredThousandNumbers();
    void whatWouldChangeTheListWaitsWhileAFileIsRead();
};

// Checks that a read still running when its window is destroyed leaves nothing behind: no box and
// no write into the gone window.
void TestNumberList::readOutlivedByNothingWhenTheWindowCloses()
{
    TestFiles files;
    const QString path = files.path("号码.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("13800138000\r\n13900139000\r\n");
    file.close();

    ListFixture f;
    f.platform.fileAnswers.push_back(path);
    QTest::mouseClick(f.importButton(), Qt::LeftButton);
    // Proves the read has started and not yet finished when the window is reset below, which is
    // the case under test.
    QVERIFY(!f.importButton()->isEnabled());
    // The window goes while the file may still be read: what was read lands nowhere.
    f.window.reset();
    // Waiting for the global pool lets the reader finish. processEvents and sendPostedEvents then
    // deliver whatever it queued back to the gone window.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // The one empty text is the single entry recorded before the window went; a result box from
    // the finished read would add a second.
    QCOMPARE(f.platform.shownTexts(), QStringList{""});
}

void TestNumberList::importReplacesTheListWithTheFileLines_data()
{
    // entries is what the list must hold; label is the count label's text; status is the status
    // bar text once the repeats are counted.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("status");

    // The status for a list with no repeats; rows with repeats add their count to it.
    const QString loaded = QStringLiteral("号码列表加载成功!");
    // Repeats are counted as a lookup reads the numbers, and kept.
    QTest::newRow("five lines") << QByteArray(
                                       "13800138000\r\n\r\nabc\r\n 13912345678 \r\n13800138000\r\n")
                                << QStringList{"13800138000", "abc", " 13912345678 ", "13800138000"}
                                << "查询数量：4个号码"
                                << "号码列表加载成功，其中有 1 个重复号码!";
    // Only line ends: three empty lines give zero entries, and the status carries no repeat count.
    QTest::newRow("line ends only")
        << QByteArray("\r\n\r\n\r\n") << QStringList{} << "查询数量：0个号码" << loaded;
    // The empty file empties the list, and the label says so.
    QTest::newRow("empty file") << QByteArray() << QStringList{} << "查询数量：0个号码" << loaded;
    QTest::newRow("last line without line end")
        << QByteArray("13800138000\r\n13912345678") << QStringList{"13800138000", "13912345678"}
        << "查询数量：2个号码" << loaded;
    // A lone CR and a lone LF each end a line, so "1\r2\n3" splits into three entries.
    QTest::newRow("lone cr and lf")
        << QByteArray("1\r2\n3") << QStringList{"1", "2", "3"} << "查询数量：3个号码" << loaded;
    // Bytes encoded as GBK are decoded back into the same Chinese text.
    QTest::newRow("gbk text") << Gbk::encode(QStringLiteral("号码 13800138000\r\n"))
                              << QStringList{"号码 13800138000"} << "查询数量：1个号码" << loaded;
    // Unlike an empty line, a line of blanks only is kept as an entry.
    QTest::newRow("blanks-only line stays")
        << QByteArray("  \r\n") << QStringList{"  "} << "查询数量：1个号码" << loaded;
    // The three ways of writing 13800138000 count as one number read three times, so 2 repeats.
    // The note repeated once adds 1, giving the 3 in the status.
    QTest::newRow("one number written three ways, a note twice")
        << Gbk::encode(QStringLiteral("+86 138 0013 8000\r\n备注\r\n13800138000\r\n"
                                      "138-0013-8000\r\n备注\r\n"))
        << QStringList{"+86 138 0013 8000", "备注", "13800138000", "138-0013-8000", "备注"}
        << "查询数量：5个号码"
        << "号码列表加载成功，其中有 3 个重复号码!";
}

void TestNumberList::importReplacesTheListWithTheFileLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QFETCH(QString, label);
    QFETCH(QString, status);

    ListFixture f;
    TestFiles files;
    // A number is added first, so the import must replace the list rather than append to it; the
    // label shows 1 before.
    f.addNumber(QStringLiteral("18600000000"));
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：1个号码"));

    f.importFile(files.write("numbers.txt", bytes));
    QCOMPARE(f.list->entries(), entries);
    QCOMPARE(f.label->text(), label);
    // The repeats are counted once the list is in.
    QTRY_COMPARE(f.status(), status);
    // An import leaves no entry selected.
    QCOMPARE(f.list->currentRow(), -1);
    QCOMPARE(f.platform.unscripted, 0);
}

void TestNumberList::importDialogProposesTheProgramFolderThenTheLastFile()
{
    ListFixture f;
    TestFiles files;
    // The first dialog imports a file; the second is cancelled so that only its proposed path
    // matters.
    f.importFile(files.write("first.txt", "1\r\n"));
    f.importFile(std::nullopt);

    QCOMPARE(f.platform.shown.size(), 2);
    const QString programFolder = ScriptedPlatform::firstDialogFolder();
    for (const ScriptedPlatform::Shown& dialog : f.platform.shown) {
        QCOMPARE(dialog.kind, QStringLiteral("open"));
        QCOMPARE(dialog.title, QStringLiteral("请选择手机号码文件"));
        QCOMPARE(dialog.filter.label, QStringLiteral("文本文件（TXT）"));
        QCOMPARE(dialog.filter.pattern, QStringLiteral("*.txt"));
    }
    // cleanPath on both sides keeps a trailing slash or doubled separator from failing the
    // comparison of the same folder.
    QCOMPARE(QDir::cleanPath(f.platform.shown[0].proposed), QDir::cleanPath(programFolder));
    // The next dialog opens where the user went, not back in the program's folder.
    QCOMPARE(f.platform.shown[1].proposed, QFileInfo(files.path("first.txt")).absoluteFilePath());
}

// A cancelled open dialog leaves list, label and status as they were. The last shown dialog is the
// open one, so no box follows the cancel.
void TestNumberList::cancelledImportChangesNothing()
{
    ListFixture f;
    f.addNumber(QStringLiteral("18600000000"));
    const QString before = f.status();
    f.importFile(std::nullopt);
    QCOMPARE(f.list->entries(), QStringList{"18600000000"});
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：1个号码"));
    QCOMPARE(f.status(), before);
    QCOMPARE(f.platform.shown.last().kind, QStringLiteral("open"));
}

void TestNumberList::unreadableFileLeavesTheListAndSaysWhy_data()
{
    // kind picks how the test function prepares the path; reason is the text the failure box and
    // status must carry.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing"
                             << "文件不存在";
    QTest::newRow("folder") << "folder"
                            << "所选的是文件夹";
    QTest::newRow("no permission") << "no permission"
                                   << "没有读取该文件的权限";
    QTest::newRow("binary") << "binary"
                            << "文件不是文本文件";
    QTest::newRow("neither GBK nor UTF-8") << "not GBK"
                                           << "文件不是 GBK 或 UTF-8 编码的文本";
    // Reading a pipe waits for a writer for ever; a device like /dev/zero never ends.
    QTest::newRow("pipe") << "pipe"
                          << "所选的不是普通文件";
    QTest::newRow("endless device") << "device"
                                    << "所选的不是普通文件";
    // The limit is checked one byte over 256 MiB, which the test function builds as a sparse file.
    QTest::newRow("over the size limit") << "too large"
                                         << "文件大于 256 MB";
    // A file changed during the read is refused too; tst_textfile checks that on a real file
    // without racing a writer against the reader here.
}

void TestNumberList::unreadableFileLeavesTheListAndSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    TestFiles files;
    // The missing case uses this path, which is never written; every other kind replaces it.
    QString path = files.path("gone.txt");
    if (kind == QLatin1String("folder")) {
        QDir().mkpath(files.path("folder.txt"));
        path = files.path("folder.txt");
    } else if (kind == QLatin1String("binary")) {
        QByteArray bytes(4096, Qt::Uninitialized);
        // A fixed seed gives the same 4096 bytes on every run, and the NUL forced at offset 100
        // guarantees a zero byte whatever the generator gave.
        QRandomGenerator random(7);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        bytes[100] = '\0';
        path = files.write("random.txt", bytes);
    } else if (kind == QLatin1String("not GBK")) {
        // The \xFF bytes sit between two valid lines, so the whole file is refused although its
        // other lines are plain digits.
        path = files.write("latin.txt", "13800138000\r\n\xFF\xFF\r\n13912345678\r\n");
    } else if (kind == QLatin1String("pipe")) {
        path = files.path("pipe.txt");
        // A FIFO with mode 0600 that has no writer; opening it for reading blocks until one
        // appears.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("too large")) {
        // Sparse: one byte over the limit without writing 256 MiB.
        path = files.write("huge.txt", "13800138000\r\n");
        QFile huge(path);
        // resize extends the 13-byte file to 268,435,457 bytes, one over 256 * 1024 * 1024,
        // without writing the gap.
        QVERIFY(huge.resize(256LL * 1024 * 1024 + 1));
    } else if (kind == QLatin1String("no permission")) {
        path = files.write("locked.txt", "13800138000\r\n");
        // Clearing every permission bit blocks reading for a normal user. The probe finds users
        // who can still read it, and for them the case cannot be tested.
        QFile::setPermissions(path, {});
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission (root)");
    }

    ListFixture f;
    // A number is added first so the checks can show the failed import left the list as it was.
    f.addNumber(QStringLiteral("18600000000"));
    // The pipe is not imported through importFile, which would wait up to 120 s for a read that
    // may block.
    if (kind == QLatin1String("pipe")) {
        f.platform.fileAnswers.push_back(path);
        QTest::mouseClick(f.importButton(), Qt::LeftButton);
        // A read stuck waiting for a writer gets one that closes at once, so the test ends.
        if (!QTest::qWaitFor([&f] { return f.importButton()->isEnabled(); }, 5000)) {
            // Opening the write end with O_NONBLOCK fails at once when no reader holds the FIFO,
            // hence the fd check. When it succeeds, closing it gives the blocked reader end of
            // file.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        QTRY_VERIFY(f.importButton()->isEnabled());
    } else {
        f.importFile(path);
    }

    // Every failure keeps the previous list and label. The box ends its text with "!" while the
    // status ends the same reason with "..".
    QCOMPARE(f.list->entries(), QStringList{"18600000000"});
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：1个号码"));
    const ScriptedPlatform::Shown& box = f.platform.shown.last();
    QCOMPARE(box.kind, QStringLiteral("notify"));
    QCOMPARE(box.text, QStringLiteral("号码列表加载失败：%1!").arg(reason));
    QCOMPARE(box.title, QStringLiteral("提示"));
    QVERIFY(box.icon == Platform::Icon::Warning);
    QCOMPARE(f.status(), QStringLiteral("号码列表加载失败：%1..").arg(reason));
}

void TestNumberList::importBeyondSixteenBitPositions()
{
    QByteArray bytes;
    // 40,000 entries take positions past 32,767, the largest signed 16-bit value; 13800000000 +
    // 39999 gives 13800039999 at the last row.
    for (int i = 0; i < 40000; ++i)
        bytes += QByteArray::number(13800000000LL + i) + "\r\n";
    ListFixture f;
    TestFiles files;
    f.importFile(files.write("many.txt", bytes));

    QCOMPARE(f.list->count(), 40000);
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：40000个号码"));
    QSignalSpy selected(f.list, &NumberListBox::entrySelected);
    // Selecting from code emits entrySelected once, even at a row this high.
    f.list->setCurrentRow(39999);
    QCOMPARE(f.list->currentRow(), 39999);
    QCOMPARE(f.list->entry(39999), QStringLiteral("13800039999"));
    QCOMPARE(selected.count(), 1);
}

void TestNumberList::importsLargeFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // count is the number of entries expected and lastLength the length of the last one.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("lastLength");

    QByteArray manyLines;
    // Each line is 11 digits plus CRLF, 13 bytes, so 2,000,000 lines fill exactly the 26,000,000
    // bytes reserved.
    manyLines.reserve(2000000 * 13);
    for (int i = 0; i < 2000000; ++i)
        manyLines += QByteArray::number(15000000000LL + i) + "\r\n";
    // The last line is 15000000000 + 1999999 = 15001999999, 11 characters.
    QTest::newRow("2,000,000 lines") << manyLines << 2000000 << 11;
    QTest::newRow("one line of 10 MB")
        << QByteArray(10 * 1024 * 1024, '8') << 1 << 10 * 1024 * 1024;
}

void TestNumberList::importsLargeFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(int, lastLength);

    ListFixture f;
    TestFiles files;
    f.importFile(files.write("large.txt", bytes));
    QCOMPARE(f.list->count(), count);
    // The stored entry keeps its full length, 10,485,760 characters for the single long line.
    QCOMPARE(f.list->entry(count - 1).size(), lastLength);
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：%1个号码").arg(count));
    QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
    // The list shows a long entry cut short; the entry itself stays whole for the lookup.
    const QString shown = f.list->model()->index(count - 1, 0).data().toString();
    // The displayed text is at most 257 characters: an 11-digit entry shows whole, and the 10 MB
    // line shows 257.
    QCOMPARE(shown.size(), std::min(lastLength, 256 + 1));
    // Selecting and grabbing the widget makes it paint the last entry selected, which a large list
    // or long line must survive.
    f.list->setCurrentRow(count - 1);
    f.list->grab();
}

void TestNumberList::addedNumberAndImportedListAreShown()
{
    ListFixture f;
    // True only when the entry's whole rectangle lies inside the viewport, not just part of it.
    const auto shown = [&f](int row) {
        return f.list->viewport()->rect().contains(
            f.list->visualRect(f.list->model()->index(row, 0)));
    };
    QByteArray lines;
    for (int i = 0; i < 500; ++i)
        lines += QByteArray::number(13800000000LL + i) + "\r\n";
    TestFiles files;
    f.importFile(files.write("many.txt", lines));
    QVERIFY(shown(0));

    // Scrolling to the top first means the add must scroll down by itself to bring row 500 into
    // view.
    f.list->scrollToTop();
    f.addNumber(QStringLiteral("13912345678"));
    QCOMPARE(f.list->count(), 501);
    // With 501 entries, showing the added last row pushes row 0 out of the viewport.
    QVERIFY(shown(500));
    QVERIFY(!shown(0));

    // A second import starts at its top, not where the last list was left.
    f.importFile(files.write("again.txt", lines));
    QVERIFY(shown(0));
}

void TestNumberList::addChecksTheTypedNumber_data()
{
    // typed is the input box answer, box whether a warning box follows it, and added whether the
    // list gains the entry.
    QTest::addColumn<std::optional<QString>>("typed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("added");

    const QString added = QStringLiteral("号码添加成功!");
    const QString notDigits = QStringLiteral("您输入的内容错误!手机号为纯数字!");
    // nullopt plays a cancelled input box, unlike the empty QString of the next row, which is an
    // OK with nothing typed.
    QTest::newRow("cancel") << std::optional<QString>() << "您已取消查询!" << false << false;
    QTest::newRow("ok on empty") << std::optional<QString>(QString()) << "请输入手机号码!" << false
                                 << false;
    QTest::newRow("10 digits") << std::optional<QString>("1380013800") << "手机号码位数不正确!"
                               << false << false;
    QTest::newRow("12 digits") << std::optional<QString>("138001380001") << "手机号码位数不正确!"
                               << false << false;
    // Rows refused for their characters get a warning box besides the status; rows refused for
    // their digit count get the status only.
    QTest::newRow("letter at end")
        << std::optional<QString>("1380013800a") << notDigits << true << false;
    QTest::newRow("11 han characters")
        << std::optional<QString>("一二三四五六七八九十一") << notDigits << true << false;
    QTest::newRow("11 digits") << std::optional<QString>("13800138000") << added << false << true;
    QTest::newRow("blank then 10 digits")
        << std::optional<QString>(" 1380013800") << added << false << true;
    QTest::newRow("decimal fraction")
        << std::optional<QString>("1.380013800") << added << false << true;
    // Written as people write numbers: taken as typed, looked up as their 11 digits.
    QTest::newRow("+86 and groups")
        << std::optional<QString>("+86 138 0013 8000") << added << false << true;
    QTest::newRow("dashes") << std::optional<QString>("150-3404-6615") << added << false << true;
    QTest::newRow("brackets") << std::optional<QString>("(176)1604-3932") << added << false << true;
    QTest::newRow("full-width digits")
        << std::optional<QString>("１３８００１３８０００") << added << false << true;
    QTest::newRow("tab after") << std::optional<QString>("13800138000\t") << added << false << true;
    QTest::newRow("12 digits written with dashes")
        << std::optional<QString>("138-0013-80001") << "手机号码位数不正确!" << false << false;
    QTest::newRow("a name beside the number")
        << std::optional<QString>("13800138000 谢") << notDigits << true << false;
}

void TestNumberList::addChecksTheTypedNumber()
{
    QFETCH(std::optional<QString>, typed);
    QFETCH(QString, status);
    QFETCH(bool, box);
    QFETCH(bool, added);

    ListFixture f;
    // The box shows the input dialog first; each row's answer is taken from the queue filled by
    // addNumber.
    f.addNumber(typed);

    const ScriptedPlatform::Shown& input = f.platform.shown.first();
    QCOMPARE(input.kind, QStringLiteral("input"));
    QCOMPARE(input.text, QStringLiteral("请输入您要查询的手机号码"));
    QCOMPARE(input.title, QStringLiteral("请输入您要查询的手机号码"));
    QCOMPARE(f.status(), status);
    // A single shown entry means the input box was all; a second must be the warning box checked
    // below.
    QCOMPARE(f.platform.shown.size(), box ? 2 : 1);
    if (box) {
        QCOMPARE(f.platform.shown[1].kind, QStringLiteral("notify"));
        QCOMPARE(f.platform.shown[1].text, QStringLiteral("您输入的内容错误!手机号为纯数字!"));
        QCOMPARE(f.platform.shown[1].title, QStringLiteral("提示"));
        QVERIFY(f.platform.shown[1].icon == Platform::Icon::Warning);
    }
    // An accepted number is stored as typed, not reduced to its digits.
    QCOMPARE(f.list->entries(), added ? QStringList{*typed} : QStringList{});
    // Before anything is added the label shows its initial text, not the zero count an emptied
    // list shows.
    QCOMPARE(f.label->text(),
             added ? QStringLiteral("查询数量：1个号码") : QStringLiteral("查询数量：NONE"));
}

void TestNumberList::addingADuplicateGivesASecondEntry()
{
    ListFixture f;
    f.addNumber(QStringLiteral("13800138000"));
    // Adding the same number twice keeps both entries; repeats are not refused on add.
    f.addNumber(QStringLiteral("13800138000"));
    QCOMPARE(f.list->entries(), (QStringList{"13800138000", "13800138000"}));
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：2个号码"));
}

void TestNumberList::aRefusalGivesWayToTheNextAdd()
{
    ListFixture f;
    // Ten digits are refused; the next valid add must still succeed and replace the refusal in the
    // status.
    f.addNumber(QStringLiteral("1380013800"));
    QCOMPARE(f.status(), QStringLiteral("手机号码位数不正确!"));
    f.addNumber(QStringLiteral("13800138000"));
    QCOMPARE(f.status(), QStringLiteral("号码添加成功!"));
}

void TestNumberList::clearAsksAndTheLabelFollows_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestNumberList::clearAsksAndTheLabelFollows()
{
    QFETCH(bool, yes);

    ListFixture f;
    f.addNumber(QStringLiteral("13800138000"));
    f.addNumber(QStringLiteral("13912345678"));
    // Row 1 is selected so the "no" answer can be seen to keep the selection.
    f.list->setCurrentRow(1);
    const QString before = f.status();
    // The yes/no answer is queued before the action named qk is triggered, because the trigger
    // opens the question at once.
    f.platform.askAnswers.push_back(yes);
    f.action("qk")->trigger();

    const ScriptedPlatform::Shown& question = f.platform.shown.last();
    QCOMPARE(question.kind, QStringLiteral("ask"));
    QCOMPARE(question.text, QStringLiteral("确定清空列表吗"));
    QCOMPARE(question.title, QStringLiteral("提示"));
    QVERIFY(question.icon == Platform::Icon::Information);
    // Only a yes empties the list, clears the selection and sets the label to the zero count; the
    // status stays as before in both cases.
    QCOMPARE(f.list->count(), yes ? 0 : 2);
    QCOMPARE(f.list->currentRow(), yes ? -1 : 1);
    QCOMPARE(f.label->text(),
             yes ? QStringLiteral("查询数量：0个号码") : QStringLiteral("查询数量：2个号码"));
    QCOMPARE(f.status(), before);
}

void TestNumberList::removeDuplicatesKeepsTheFirstAsALookupReadsIt_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("status");

    const QString none = QStringLiteral("号码列表中没有重复号码..");
    // Five entries with 13800138000 and 13912345678 each once more: 2 removed, and the first of
    // each stays in its place.
    QTest::newRow("plain repeats, the first of each kept in its place")
        << QStringList{"13800138000", "13912345678", "13800138000", "18612345678", "13912345678"}
        << QStringList{"13800138000", "13912345678", "18612345678"} << "已去除 2 个重复号码..";
    // Nine ways of writing the same number: the first form is kept and the other 8 are removed.
    QTest::newRow("one number as people write it")
        << QStringList{"+86 138 0013 8000", "13800138000",    "0086 13800138000",
                       "138-0013-8000",     "(138)0013-8000", "１３８００１３８０００",
                       " 13800138000\t",    "8613800138000",  "13800138000.0"}
        << QStringList{"+86 138 0013 8000"} << "已去除 8 个重复号码..";
    QTest::newRow("the written form is kept, not the digits")
        << QStringList{"150-3404-6615", "15034046615"} << QStringList{"150-3404-6615"}
        << "已去除 1 个重复号码..";
    // Without a number an entry is its text: blanks and case count.
    QTest::newRow("entries without a number compare as they are")
        << QStringList{"备注", "备注", "备注 ", "abc", "ABC", "1380013800", "1380013800"}
        << QStringList{"备注", "备注 ", "abc", "ABC", "1380013800"} << "已去除 2 个重复号码..";
    // The text of a number is not the number: neither stands for the other.
    QTest::newRow("a number and a text of its digits apart")
        << QStringList{"138001380001", "13800138000", "138001380001"}
        << QStringList{"138001380001", "13800138000"} << "已去除 1 个重复号码..";
    QTest::newRow("no repeats") << QStringList{"13800138000", "13800138001", "+86 13800138002"}
                                << QStringList{"13800138000", "13800138001", "+86 13800138002"}
                                << none;
    QTest::newRow("empty list") << QStringList{} << QStringList{} << none;
}

void TestNumberList::removeDuplicatesKeepsTheFirstAsALookupReadsIt()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, kept);
    QFETCH(QString, status);

    ListFixture f;
    // setEntries fills the list directly, without an import or add, so no import repeat count
    // interferes.
    f.list->setEntries(entries);
    // The action named qccf removes the repeats. shown stays empty, as this run raises no dialog
    // at all.
    f.action("qccf")->trigger();
    QCOMPARE(f.list->entries(), kept);
    QCOMPARE(f.status(), status);
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：%1个号码").arg(kept.size()));
    QVERIFY(f.platform.shown.isEmpty());
}

// A million entries, a fifth of them repeats spread over the whole list: the count is exact and
// the first of each stays where it was.
void TestNumberList::removeDuplicatesOfAMillionEntries()
{
    // Every fifth position (i % 5 == 4) copies entries.at(i / 5), an entry already written. At i =
    // 4 that is entry 0, and at i = 9 entry 1, which spreads the repeats over the whole list.
    QStringList entries;
    QStringList kept;
    for (int i = 0; i < 1000000; ++i) {
        if (i % 5 == 4) {
            entries.append(entries.at(i / 5));
            continue;
        }
        // Distinct i give distinct values: the largest is 13000000000 + 999999 * 7919, still 11
        // digits.
        entries.append(QString::number(13000000000LL + i * 7919LL));
        kept.append(entries.last());
    }
    ListFixture f;
    f.list->setEntries(entries);
    f.action("qccf")->trigger();
    // 1,000,000 / 5 = 200,000 repeats are removed, leaving 800,000 entries.
    QCOMPARE(f.status(), QStringLiteral("已去除 200000 个重复号码.."));
    QCOMPARE(f.list->count(), 800000);
    // The whole list is compared in order, so a kept entry that moved out of place fails as surely
    // as a wrong count.
    QVERIFY(f.list->entries() == kept);
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：800000个号码"));
}

// Removing entries under a run would make it skip some; a file being read replaces the list.
void TestNumberList::removeDuplicatesWaitsForARunOrARead()
{
    ListFixture f;
    TestFiles files;
    const QStringList twice = {"13800138000", "13800138000"};
    f.list->setEntries(twice);
    auto* numberList = f.window->findChild<NumberList*>();

    // The read's end is handed to the event loop, which does not run until the checks are done.
    numberList->importFile(files.write("numbers.txt", "13912345678\r\n13912345678\r\n"));
    f.action("qccf")->trigger();
    QCOMPARE(f.platform.shown.size(), 1);
    // The removal is refused with a warning box and the same text in the status, and the list
    // stays untouched.
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("正在读取号码文件,请等读取完成后再试!"));
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Warning);
    QCOMPARE(f.status(), QStringLiteral("正在读取号码文件,请等读取完成后再试!"));
    QCOMPARE(f.list->entries(), twice);
    QTRY_VERIFY(f.importButton()->isEnabled());
    // When the read ends, its file replaces the list that the refused removal left alone.
    QCOMPARE(f.list->entries(), (QStringList{"13912345678", "13912345678"}));

    // A paced run against no service: its first lookup fails, and the next waits for the pace.
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);
    QVERIFY(f.window->BatchRunning());
    f.action("qccf")->trigger();
    QCOMPARE(f.platform.shown.size(), 2);
    QCOMPARE(f.platform.shown.last().text,
             QStringLiteral("批量查询进行中,请先停止查询再去除重复号码!"));
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Warning);
    // During the run the removal is refused and both entries stay.
    QCOMPARE(f.list->count(), 2);
    QTest::mouseClick(f.find<QPushButton>("Command8"), Qt::LeftButton);
    QVERIFY(!f.window->BatchRunning());
    // With the run stopped, the same action removes the one repeat.
    f.action("qccf")->trigger();
    QCOMPARE(f.list->entries(), QStringList{"13912345678"});
    QCOMPARE(f.status(), QStringLiteral("已去除 1 个重复号码.."));
}

// The count of an import's repeats comes after the list: a list changed meanwhile is not the one
// it counted, and the status bar keeps what was said since.
void TestNumberList::repeatsAreToldOnlyOfTheListCounted()
{
    ListFixture f;
    TestFiles files;
    QByteArray lines;
    // i % 200000 makes 200,000 distinct numbers over 300,000 lines, so the count comes to 100,000
    // repeats.
    for (int i = 0; i < 300000; ++i)
        lines += QByteArray::number(13000000000LL + i % 200000) + "\r\n";
    auto* numberList = f.window->findChild<NumberList*>();
    QSignalSpy reading(numberList, &NumberList::readingChanged);
    numberList->importFile(files.write("numbers.txt", lines));
    // readingChanged is awaited instead of the import button, so the add below lands before the
    // repeat count is delivered.
    QVERIFY(reading.wait(120000));
    // The list is in but not yet counted, so the status shows the plain success text.
    QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
    f.addNumber(QStringLiteral("18600000000"));
    // Draining the pool and the event loop delivers the count. It is dropped because the list
    // changed, and the add's status stays.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(f.status(), QStringLiteral("号码添加成功!"));
    QCOMPARE(f.list->count(), 300001);

    // Left alone, the same list is told its count.
    numberList->importFile(files.path("numbers.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(
        f.status(), QStringLiteral("号码列表加载成功，其中有 100000 个重复号码!"), 120000);
}

void TestNumberList::rightPressOverEmptyListPopsUpClearMenu()
{
    ListFixture f;
    // A right press over an empty viewport opens the menu named qklb; QTRY lets a menu opened from
    // a queued call become visible.
    QTest::mousePress(f.list->viewport(), Qt::RightButton, {}, QPoint(30, 30));
    auto* popup = f.find<QMenu>("qklb");
    QTRY_VERIFY(popup->isVisible());
    // Hiding the popup closes it before the fixture and window go.
    popup->hide();
    QCOMPARE(f.list->currentRow(), -1);
}

void TestNumberList::selectionEventAlsoWhenTheProgramSelects()
{
    ListFixture f;
    f.addNumber(QStringLiteral("13800138000"));
    f.addNumber(QStringLiteral("13912345678"));
    QSignalSpy selected(f.list, &NumberListBox::entrySelected);

    // Selecting from code emits entrySelected with the row as its first argument.
    f.list->setCurrentRow(1);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.last().at(0).toInt(), 1);

    const QRect first = f.list->visualRect(f.list->model()->index(0, 0));
    // A click on the center of row 0 selects it and emits again, and a single index stays
    // selected.
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(selected.count(), 2);
    QCOMPARE(selected.last().at(0).toInt(), 0);
    QCOMPARE(f.list->currentRow(), 0);
    QCOMPARE(f.list->selectionModel()->selectedIndexes().size(), 1);
}

void TestNumberList::aLargeImportScrollsToTheEntryTheProgramSelects_data()
{
    QTest::addColumn<int>("row");

    // Rows near the top, in the middle and last of the 200,000 entries imported by the test.
    QTest::newRow("near the top") << 10;
    QTest::newRow("middle") << 100000;
    QTest::newRow("last") << 199999;
}

void TestNumberList::aLargeImportScrollsToTheEntryTheProgramSelects()
{
    QFETCH(int, row);

    ListFixture f;
    TestFiles files;
    QByteArray lines;
    for (int i = 0; i < 200000; ++i)
        lines += QByteArray::number(13800000000LL + i) + "\r\n";
    f.importFile(files.write("numbers.txt", lines));
    // The list holds all 200,000 lines before any row is selected.
    QCOMPARE(f.list->count(), 200000);

    // At once, before the view has had the events to place the entries.
    f.list->setCurrentRow(row);
    QCOMPARE(f.list->currentRow(), row);
    // The selected entry's rectangle must already be in the viewport, although its entries are not
    // all placed yet.
    const QRect shown = f.list->visualRect(f.list->model()->index(row, 0));
    QVERIFY(f.list->viewport()->rect().contains(shown.center()));
    // Which entry is at a point the view tells only once its last slice is placed.
    QTRY_COMPARE(f.list->indexAt(shown.center()).data().toString(),
                 QString::number(13800000000LL + row));
}

void TestNumberList::entrySelectedBeforeTheViewPlacedAnyIsShown_data()
{
    // The same three rows are reused, so both tests check the same positions.
    aLargeImportScrollsToTheEntryTheProgramSelects_data();
}

void TestNumberList::entrySelectedBeforeTheViewPlacedAnyIsShown()
{
    QFETCH(int, row);

    ListFixture f;
    QStringList entries;
    for (int i = 0; i < 200000; ++i)
        entries << QString::number(13800000000LL + i);
    // No event between the new list and the selection: the view has placed nothing yet.
    f.list->setEntries(entries);
    f.list->setCurrentRow(row);
    const QRect shown = f.list->visualRect(f.list->model()->index(row, 0));
    // A valid rectangle shows the view can place the selected entry even before it has placed any
    // other.
    QVERIFY(shown.isValid());
    QVERIFY(f.list->viewport()->rect().contains(shown.center()));
    // Which entry is at a point the view tells only once its last slice is placed.
    QTRY_COMPARE(f.list->indexAt(shown.center()).data().toString(),
                 QString::number(13800000000LL + row));
}

void TestNumberList::droppedTextFileImportsLikeTheButton()
{
    ListFixture f;
    TestFiles files;
    // The upper-case .TXT is read as text, and the empty line is dropped as in an import. shown
    // stays empty, as a drop needs no open dialog.
    QVERIFY(f.dropFile(files.write("dropped.TXT", "13800138000\r\n\r\n13912345678\r\n")));
    QCOMPARE(f.list->entries(), (QStringList{"13800138000", "13912345678"}));
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：2个号码"));
    QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
    QVERIFY(f.platform.shown.isEmpty());

    // The old binary workbook is no file the import reads.
    QVERIFY(!f.dropFile(files.write("numbers.xls", "1\r\n")));
    QCOMPARE(f.list->count(), 2);
}

void TestNumberList::dropIsRefusedWhileImportIsNotUsable()
{
    // The bare fixture skips ready(), so the import stays disabled.
    MainWindowFixture f; // still waiting for the version check: import is disabled
    TestFiles files;
    auto* list = f.find<NumberListBox>("List1");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(files.write("early.txt", "13800138000\r\n"))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list->viewport(), &enter);
    // The refusal comes at drag enter, so no drop is attempted and the list stays empty.
    QVERIFY(!enter.isAccepted());
    QCOMPARE(list->count(), 0);
}

void TestNumberList::whatWouldChangeTheListWaitsWhileAFileIsRead()
{
    ListFixture f;
    TestFiles files;
    f.addNumber(QStringLiteral("18600000000"));
    auto* numberList = f.window->findChild<NumberList*>();
    QVERIFY(numberList);

    // The read's end is handed to the event loop, which does not run until the checks are done.
    numberList->importFile(files.write("numbers.txt", "13800138000\r\n13912345678\r\n"));
    // The status tells a read is running as soon as importFile returns.
    QCOMPARE(f.status(), QStringLiteral("正在读取号码文件.."));
    // All three buttons that could change the list are disabled while the file is read.
    for (const char* name : {"Command2", "Command6", "Command8"})
        QVERIFY2(!f.find<QPushButton>(name)->isEnabled(), name);
    // The right-press signal is emitted directly, as the list box would emit it; the menu must
    // stay hidden during the read.
    emit f.list->rightPressed(f.list->mapToGlobal(QPoint(30, 30)));
    QVERIFY(!f.find<QMenu>("qklb")->isVisible());
    // Numbers handed in from elsewhere are refused with a warning box while the read runs.
    numberList->takeNumbers({QStringLiteral("13000000000")}, f.window.get());
    QCOMPARE(f.platform.shown.size(), 2); // the input box of the add, then this refusal
    QCOMPARE(f.platform.shown.last().text, QStringLiteral("正在读取号码文件,请等读取完成后再试!"));
    QVERIFY(f.platform.shown.last().icon == Platform::Icon::Warning);
    QCOMPARE(f.list->entries(), QStringList{"18600000000"});

    QTRY_VERIFY(f.importButton()->isEnabled());
    // Once the read ends, its two lines replace the added number, and the add and batch buttons
    // work again.
    QCOMPARE(f.list->entries(), (QStringList{"13800138000", "13912345678"}));
    QVERIFY(f.find<QPushButton>("Command6")->isEnabled());
    QVERIFY(f.find<QPushButton>("Command8")->isEnabled());
    QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
}

void TestNumberList::importDialogOffersTextThenSpreadsheetAndCsv()
{
    ListFixture f;
    f.importFile(std::nullopt);
    const ScriptedPlatform::Shown& dialog = f.platform.shown.last();
    QCOMPARE(dialog.kind, QStringLiteral("open"));
    QCOMPARE(dialog.title, QStringLiteral("请选择手机号码文件"));
    // Each filter is joined as "label (pattern)" so the order and texts are compared in one list.
    const QStringList offered = [&dialog] {
        QStringList filters;
        for (const Platform::FileFilter& filter : dialog.filters)
            filters.append(filter.label + " (" + filter.pattern + ")");
        return filters;
    }();
    // Text first: the dialog starts with it, as it always did.
    QCOMPARE(offered,
             (QStringList{"文本文件（TXT） (*.txt)", "电子表格 (*.xlsx)", "CSV 文件 (*.csv)"}));
}

void TestNumberList::importDialogKeepsItsFolderAndTheKindLastImported()
{
    ListFixture f;
    TestFiles imports;
    TestFiles exports;
    // A CSV is imported from one folder, so the next open dialog should propose that file.
    f.importFile(imports.write("客户.csv", "手机号码\r\n13800138000\r\n"));
    // An export chooses another folder meanwhile.
    f.platform.fileAnswers.push_back(exports.path("结果.txt"));
    // A save dialog answered in another folder between the two imports must not move where the
    // next import opens.
    QVERIFY(f.platform.saveFileName(f.window.get(), QStringLiteral("保存"),
                                    {QStringLiteral("文本文件（TXT）"), QStringLiteral("*.txt")},
                                    QString()));
    f.importFile(std::nullopt);

    const ScriptedPlatform::Shown& dialog = f.platform.shown.last();
    QCOMPARE(dialog.kind, QStringLiteral("open"));
    // The next open dialog proposes the imported CSV file itself and preselects the *.csv filter
    // while still offering all three kinds.
    QCOMPARE(dialog.proposed, QFileInfo(imports.path("客户.csv")).absoluteFilePath());
    QCOMPARE(dialog.filter.pattern, QStringLiteral("*.csv"));
    QCOMPARE(dialog.filters.size(), 3);
}

void TestNumberList::spreadsheetImportsItsNumberColumnThroughTheDialog()
{
    using namespace TestWorkbook;
    ListFixture f;
    TestFiles files;
    f.addNumber(QStringLiteral("18600000000"));
    // B1 holds shared string 0, the header in the list passed to xlsx. B2 holds 1.38001380000E10,
    // which is 13,800,138,000. Only column B's two numbers are expected, not the names of column A
    // nor the header.
    const QByteArray workbook =
        xlsx(row(1, inlineText("A1", "姓名") + shared("B1", 0)) +
                 row(2, inlineText("A2", "张三") + number("B2", "1.38001380000E10")) +
                 row(3, inlineText("A3", "李四") + number("B3", "13912345678")),
             {"手机号码"});
    f.importFile(files.write("客户.xlsx", workbook));

    QCOMPARE(f.platform.shown.last().kind, QStringLiteral("open"));
    QCOMPARE(f.list->entries(), (QStringList{"13800138000", "13912345678"}));
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：2个号码"));
    QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
    QCOMPARE(f.platform.unscripted, 0);
}

void TestNumberList::spreadsheetWithoutNumbersLeavesTheListAndSaysWhy()
{
    using namespace TestWorkbook;
    ListFixture f;
    TestFiles files;
    f.addNumber(QStringLiteral("18600000000"));
    // A sheet with a single name and no number column must fail without touching the added entry.
    f.importFile(files.write("names.xlsx", xlsx(row(1, inlineText("A1", "张三")))));

    QCOMPARE(f.list->entries(), QStringList{"18600000000"});
    QCOMPARE(f.label->text(), QStringLiteral("查询数量：1个号码"));
    const ScriptedPlatform::Shown& box = f.platform.shown.last();
    QCOMPARE(box.kind, QStringLiteral("notify"));
    QCOMPARE(box.text, QStringLiteral("号码列表加载失败：表格中没有一列是 11 位的手机号码!"));
    QCOMPARE(box.title, QStringLiteral("提示"));
    QCOMPARE(box.icon, Platform::Icon::Warning);
    QCOMPARE(f.status(), QStringLiteral("号码列表加载失败：表格中没有一列是 11 位的手机号码.."));
}

void TestNumberList::droppedSpreadsheetOrCsvImportsByExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");

    using namespace TestWorkbook;
    const QByteArray csv = "name,phone\r\nx,13800138000\r\n";
    // The extension is matched whatever its case: .XLSX and .Csv are read as a workbook and as a
    // CSV.
    QTest::newRow("xlsx, upper case") << "numbers.XLSX" << xlsx(row(1, number("C1", "13800138000")))
                                      << QStringList{"13800138000"};
    QTest::newRow("csv, mixed case") << "numbers.Csv" << csv << QStringList{"13800138000"};
    // The same bytes under another name are lines of text.
    QTest::newRow("csv bytes in a text file")
        << "numbers.txt" << csv << QStringList{"name,phone", "x,13800138000"};
}

void TestNumberList::droppedSpreadsheetOrCsvImportsByExtension()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);

    ListFixture f;
    TestFiles files;
    // A dropped workbook or CSV is imported without any dialog.
    QVERIFY(f.dropFile(files.write(name, bytes)));
    QCOMPARE(f.list->entries(), entries);
    QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
    QVERIFY(f.platform.shown.isEmpty());
}

namespace {

// Has LibreOffice convert `from` into `folder` with `filter`; the converted file's path, or an
// empty text when it made none.
QString convertWithLibreOffice(const QString& office, const QString& from, const QString& filter,
                               const QString& folder, const QStringList& extra = {})
{
    QProcess process;
    // A profile of its own, so a running LibreOffice does not take the job over.
    process.start(
        office,
        QStringList{"-env:UserInstallation=" + QUrl::fromLocalFile(folder + "/profile").toString(),
                    "--headless"} +
            extra + QStringList{"--convert-to", filter, "--outdir", folder, from});
    // The 300 s wait bounds a hung conversion; a failed or unfinished one leaves no file, and the
    // empty result reports it.
    process.waitForFinished(300000);
    // The extension is the text before the first colon: "xlsx" for the plain filter and "csv" for
    // the long CSV filter.
    const QString extension = filter.section(u':', 0, 0);
    // QDir::Files skips the profile folder made inside the output folder, so the first file with
    // the extension is the converted one.
    for (const QString& name : QDir(folder).entryList({"*." + extension}, QDir::Files))
        return folder + "/" + name;
    return {};
}

// Whether the first sheet LibreOffice wrote holds `number` as a number cell, not as text.
bool holdsNumberCell(const QString& workbook, const QString& number)
{
    // The workbook is a zip archive; a file that will not open as one gives false.
    unzFile zip = unzOpen64(QFile::encodeName(workbook).constData());
    if (!zip)
        return false;
    QByteArray xml;
    if (unzLocateFile(zip, "xl/worksheets/sheet1.xml", 0) == UNZ_OK &&
        unzOpenCurrentFile(zip) == UNZ_OK) {
        char buffer[65536];
        int got = 0;
        // The sheet is read in 64 KiB pieces until unzReadCurrentFile returns 0 at the end or a
        // negative value on error.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            xml.append(buffer, got);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    // For the first number, the search is for t="n"><v>13000000000</v>, the form of a cell stored
    // as a number and not as text.
    return xml.contains("t=\"n\"><v>" + number.toLatin1() + "</v>");
}

} // namespace

void TestNumberList::libreOfficeWorkbookAndCsvOfAHundredThousandNumbers()
{
    const QString office = QStandardPaths::findExecutable("soffice");
    if (office.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    TestFiles files;
    QStringList numbers;
    QByteArray csv = QStringLiteral("手机号码\n").toUtf8();
    for (int i = 0; i < 100000; ++i) {
        // The qint64 cast keeps i * 79999 from overflowing int. At i = 99999 the product is
        // 7,999,820,001, and the number is 20,999,820,001, still 11 digits and distinct from the
        // others.
        numbers.append(QString::number(13000000000LL + qint64(i) * 79999));
        csv += numbers.last().toLatin1() + "\n";
    }
    const QString source = files.write("source.csv", csv);

    // Read as UTF-8 with numbers detected, so the workbook stores them as numbers.
    QDir().mkpath(files.path("xlsx"));
    const QString workbook = convertWithLibreOffice(office, source, "xlsx", files.path("xlsx"),
                                                    {"--infilter=CSV:44,34,76"});
    QVERIFY2(!workbook.isEmpty(), "LibreOffice made no workbook");
    // If LibreOffice stored the numbers as text, the workbook would not test reading number cells,
    // so the test stops here.
    QVERIFY2(holdsNumberCell(workbook, numbers.first()), "the numbers are not stored as numbers");

    // UTF-8 (76), and the byte order mark (the last option) from LibreOffice 7.6 on.
    QDir().mkpath(files.path("csv"));
    const QString saved = convertWithLibreOffice(
        office, workbook,
        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1,false,true",
        files.path("csv"));
    QVERIFY2(!saved.isEmpty(), "LibreOffice made no CSV");
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QByteArray savedBytes = savedFile.readAll();
    savedFile.close();
    // Older versions write no mark whatever the option says; it is added as newer ones write it.
    if (!savedBytes.startsWith("\xEF\xBB\xBF"))
        files.write("csv/" + QFileInfo(saved).fileName(), "\xEF\xBB\xBF" + savedBytes);

    // Both the workbook and the CSV are imported, each in a fresh window. Each must give all
    // 100,000 numbers in their original order.
    for (const QString& path : {workbook, saved}) {
        ListFixture f;
        f.importFile(path);
        QCOMPARE(f.status(), QStringLiteral("号码列表加载成功!"));
        QCOMPARE(f.list->count(), 100000);
        QCOMPARE(f.list->entries(), numbers);
        QCOMPARE(f.label->text(), QStringLiteral("查询数量：100000个号码"));
    }
}

// QTEST_MAIN makes the application object the widgets need and runs every private slot in
// declaration order.
QTEST_MAIN(TestNumberList)
#include "tst_numberlist.moc"
