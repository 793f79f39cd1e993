// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ExportOutcome.h"
#include "support/TestFiles.h"
#include "tables/ResultExport.h"
#include "tables/ResultTable.h"
#include "text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using ResultExport::SetStringFixedLength;

namespace {

// A file that is missing or cannot be opened reads as "<missing>", so a comparison with expected
// bytes fails instead of matching an empty result.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Covers padding, the byte layout of one line, and writing whole tables, including failures that
// must leave earlier files on disk as they were.
class TestResultExport : public QObject {
    Q_OBJECT
private slots:
    void fixedLength_data();
    void fixedLength();
    void lineOfARow_data();
    void lineOfARow();
    void fileLineOfARow_data() { lineOfARow_data(); }
    void fileLineOfARow();
    void fileHoldsEveryRowInOrder();
    void codesStayOutOfTheFile();
    void emptyTableTouchesNoFile();
    void failedWriteLeavesTheOldFile_data();
    void failedWriteLeavesTheOldFile();
    void writeCutShortByAFileSizeLimitLeavesTheOldFile();
    void fullDiskLeavesTheOldFile();
};

void TestResultExport::fixedLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("padded");

    // The rule the rows pin: trim spaces at both ends, pad with spaces up to `width`, never cut,
    // and leave an empty result unpadded.
    QTest::newRow("one digit") << "7" << 8 << "7       ";
    QTest::newRow("seven digits, one short") << "1234567" << 8 << "1234567 ";
    QTest::newRow("eight digits") << "12345678" << 8 << "12345678";
    QTest::newRow("nine digits, not cut") << "123456789" << 8 << "123456789";
    // " 12 " trims to "12", which takes 2 of 8, so six spaces follow.
    QTest::newRow("blanks around") << " 12 " << 8 << "12      ";
    QTest::newRow("empty stays empty") << "" << 8 << "";
    QTest::newRow("blanks only") << "   " << 8 << "";
    // Each of the two characters counts as two columns, so 4 of 8 are used and four spaces follow.
    QTest::newRow("Chinese counts two each") << "中国" << 8 << "中国    ";
    // A width of 0 or less only trims; the inner blanks around the characters go and nothing is
    // added.
    QTest::newRow("width 0 only trims") << " 中国 " << 0 << "中国";
    QTest::newRow("negative width") << "7" << -1 << "7";
    QTest::newRow("tab is not a blank") << "\t7" << 8 << "\t7      ";
}

void TestResultExport::fixedLength()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, padded);
    QCOMPARE(SetStringFixedLength(text, width), padded);
}

void TestResultExport::lineOfARow_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QByteArray>("line");

    // The ID is padded to 8 and followed by three spaces ("7" plus 7 plus 3 gives 10 spaces); the
    // other cells are joined by three spaces and the line ends in CRLF.
    QTest::newRow("ID 7") << QStringList{"7", "P", "S", "C", "T", "U"}
                          << QByteArray("7" + QByteArray(10, ' ') + "P   S   C   T   U\r\n");
    QTest::newRow("ID of 7 digits") << QStringList{"1234567", "P", "S", "C", "T", "U"}
                                    << QByteArray("1234567    P   S   C   T   U\r\n");
    QTest::newRow("ID of 8 digits") << QStringList{"12345678", "P", "S", "C", "T", "U"}
                                    << QByteArray("12345678   P   S   C   T   U\r\n");
    // A 9-digit ID is not cut, so it pushes the rest of the line one byte to the right.
    QTest::newRow("ID of 9 digits") << QStringList{"123456789", "P", "S", "C", "T", "U"}
                                    << QByteArray("123456789   P   S   C   T   U\r\n");
    QTest::newRow("ID with blanks")
        << QStringList{" 12 ", "P", "S", "C", "T", "U"}
        << QByteArray("12" + QByteArray(9, ' ') + "P   S   C   T   U\r\n");
    QTest::newRow("empty ID") << QStringList{"", "P", "S", "C", "T", "U"}
                              << QByteArray("   P   S   C   T   U\r\n");
    QTest::newRow("empty middle cell")
        << QStringList{"1", "P", "S", "", "T", "U"}
        << QByteArray("1" + QByteArray(10, ' ') + "P   S      T   U\r\n");
    // The line is bytes, not text: Chinese cells come out GBK-encoded, two bytes per character.
    QTest::newRow("Chinese cells")
        << QStringList{"3", "13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"}
        << QByteArray("3" + QByteArray(10, ' ') + "13800138000   " +
                      Gbk::encode(QStringLiteral("北京   北京   中国移动")) +
                      "   2026/3/26 18:23:18\r\n");
    QTest::newRow("cell capped at 1023 bytes")
        << QStringList{"1", QString(1100, 'x'), "", "", "", ""}
        << QByteArray("1" + QByteArray(10, ' ') + QByteArray(1023, 'x') + "            \r\n");
    // 600 Chinese characters are 1200 bytes; the cap keeps 511 whole ones, not half of one more.
    QTest::newRow("cap never splits a character")
        << QStringList{"1", QString(600, QChar(0x4E2D)), "", "", "", ""}
        << QByteArray("1" + QByteArray(10, ' ') + Gbk::encode(QString(511, QChar(0x4E2D))) +
                      "            \r\n");
    // The cap holds for the third cell too. In the last cell the euro sign becomes the single byte
    // 0x80 and a character with no GBK code becomes "?".
    QTest::newRow("text column capped")
        << QStringList{"1", "P", QString(600, QChar(0x4E2D)), "C", "", "\u20AC\u0E01"}
        << QByteArray("1" + QByteArray(10, ' ') + "P   " +
                      Gbk::encode(QString(511, QChar(0x4E2D))) + "   C      \x80?\r\n");
}

void TestResultExport::lineOfARow()
{
    QFETCH(QStringList, cells);
    QFETCH(QByteArray, line);
    QCOMPARE(ResultExport::exportLine(cells), line);
}

// The file writes a table's row as the line of its cells, whichever column holds what.
void TestResultExport::fileLineOfARow()
{
    QFETCH(QStringList, cells);
    ResultTable table;
    // The row is given without its first cell, since the table assigns the ID; comparing the file
    // with exportLine(table.row(0)) checks that it uses the table's own row.
    table.appendRows({{cells[1], cells[2], cells[3], cells[4], cells[5]}});
    TestFiles files;
    const QString path = files.path("row.txt");
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(table, path)), "wrote 1");
    QCOMPARE(readAll(path), ResultExport::exportLine(table.row(0)));
}

void TestResultExport::fileHoldsEveryRowInOrder()
{
    TestFiles files;
    ResultTable table;
    table.appendRows({{"13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"}});
    const QString path = files.path("one.txt");
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(table, path)), "wrote 1");
    QCOMPARE(readAll(path), ResultExport::exportLine(table.row(0)));
    // Exactly one CRLF in the file, so there is no header and no trailing blank line.
    QCOMPARE(readAll(path).count("\r\n"), 1);

    table.appendRows({{"19212345678", "查询失败", "查询失败", "查询失败", "查询失败"}});
    // A second export to the same path replaces the file rather than appending, so it holds both
    // rows once each.
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(table, path)), "wrote 2");
    QCOMPARE(readAll(path),
             ResultExport::exportLine(table.row(0)) + ResultExport::exportLine(table.row(1)));
    // No temporary or backup file is left beside the target.
    QCOMPARE(QDir(files.path(".")).entryList(QDir::Files), QStringList{"one.txt"});
}

// The text file keeps its six columns: a lookup row's area and zip codes go to spreadsheets only.
void TestResultExport::codesStayOutOfTheFile()
{
    // Each row carries area and zip codes after the five shown cells.
    const QVector<ResultRow> withCodes = {
        {"13800138000", "广东", "深圳", "中国移动", "2026/3/26 18:23:18", "0755", "518000"},
        {"13100000000", "河北", "石家庄", "中国联通", "2026/3/26 18:23:18", "0311", "050000"},
    };
    QVector<ResultRow> without = withCodes;
    for (ResultRow& row : without)
        row.areaCode = row.zipCode = QString();

    TestFiles files;
    const QString withPath = files.path("with.txt");
    const QString withoutPath = files.path("without.txt");
    ResultTable withTable;
    withTable.appendRows(withCodes);
    ResultTable withoutTable;
    withoutTable.appendRows(without);
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(withTable, withPath)), "wrote 2");
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(withoutTable, withoutPath)),
             "wrote 2");

    // Equal bytes show that the codes add nothing; the next comparison also pins IDs 1 and 2 and
    // the six cells.
    QCOMPARE(readAll(withPath), readAll(withoutPath));
    QCOMPARE(readAll(withPath), ResultExport::exportLine({"1", "13800138000", "广东", "深圳",
                                                          "中国移动", "2026/3/26 18:23:18"}) +
                                    ResultExport::exportLine({"2", "13100000000", "河北", "石家庄",
                                                              "中国联通", "2026/3/26 18:23:18"}));
}

void TestResultExport::emptyTableTouchesNoFile()
{
    TestFiles files;
    const QString existing = files.write("old.txt", "old content");
    ResultTable table;
    // With no rows, neither an existing file nor a new path is touched, and the outcome still
    // counts 0.
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(table, existing)), "wrote 0");
    QCOMPARE(outcomeText(ResultExport::ExportListViewContent(table, files.path("new.txt"))),
             "wrote 0");
    QCOMPARE(readAll(existing), QByteArray("old content"));
    QVERIFY(!QFile::exists(files.path("new.txt")));
}

void TestResultExport::failedWriteLeavesTheOldFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");

    // Each row pairs a target, relative to the scratch folder, with the exact reason the outcome
    // must give.
    QTest::newRow("folder missing") << "missing/out.txt"
                                    << "文件夹不存在";
    QTest::newRow("target is a folder") << "folder"
                                        << "所选的是文件夹";
    QTest::newRow("old file read-only") << "out.txt"
                                        << "文件为只读";
}

void TestResultExport::failedWriteLeavesTheOldFile()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);

    TestFiles files;
    const QString old = files.write("out.txt", "rows of yesterday\r\n");
    QVERIFY(QDir().mkpath(files.path("folder")));
    // The folder holds a file of its own, so the folder case also shows that nested content stays
    // untouched.
    files.write("folder/out.txt", "rows of the day before\r\n");
    if (target == QLatin1String("out.txt")) {
        if (!TestFiles::takeWritePermission(old))
            QSKIP("this user writes files without write permission (root)");
    }
    // Taken after every setup step, so only the export can change it; permissions are not part of
    // the map.
    const QMap<QString, QByteArray> before = files.content();

    ResultTable table;
    table.appendRows({{"13800138000", "北京", "北京", "中国移动", "x"}});
    const ResultExport::Outcome outcome =
        ResultExport::ExportListViewContent(table, files.path(target));
    // The outcome converts to false when the export fails, and its reason says why.
    QVERIFY(!outcome);
    QCOMPARE(outcome.reason(), reason);
    // The whole folder compares equal: no new file, no partial file, and nothing removed.
    QCOMPARE(files.content(), before);
    QCOMPARE(readAll(old), QByteArray("rows of yesterday\r\n"));
}

void TestResultExport::writeCutShortByAFileSizeLimitLeavesTheOldFile()
{
    TestFiles files;
    const QString existing = files.write("results.txt", "rows of yesterday\r\n");
    ResultTable table;
    // Each line is 53 bytes (11 for the ID column, 14 for the phone, 22 for the GBK names, 6 for
    // the last cell and CRLF), so 200 rows make 10600 bytes, well past 4096.
    for (int i = 1; i <= 200; ++i)
        table.appendRows({{"13800138000", "北京", "北京", "中国移动", "x"}});

    // Writes past 4 KiB fail as on a full disk; root included.
    QString said;
    {
        // The limit lives only for the export; the old limit is back before the file is read, and
        // also when QVERIFY returns early.
        const FileSizeLimit limit(4096);
        QVERIFY(limit.active());
        said = outcomeText(ResultExport::ExportListViewContent(table, existing));
    }

    // Only the prefix of the message is fixed; QVERIFY2 prints the whole text when it does not
    // match.
    QVERIFY2(said.startsWith(QStringLiteral("写入文件出错")), qPrintable(said));
    QCOMPARE(readAll(existing), QByteArray("rows of yesterday\r\n"));
    QCOMPARE(QDir(files.path(".")).entryList(QDir::Files), QStringList{"results.txt"});
}

void TestResultExport::fullDiskLeavesTheOldFile()
{
    TestFiles files;
    const QString disk = files.path("disk");
    QDir().mkpath(disk);
    QProcess mount;
    // A 16 KiB tmpfs gives a real full disk; mounting needs privileges, so the test skips when
    // mount fails or times out after 10 seconds.
    mount.start("mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", disk});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit ||
        mount.exitCode() != 0)
        QSKIP("cannot mount a 16 KiB tmpfs here (needs root); the size-limit case covers short "
              "writes");
    // Declared after `files`, the guard is destroyed first, so the tmpfs is unmounted on every
    // exit before the scratch folder is removed.
    auto unmount = qScopeGuard([&disk] { QProcess::execute("umount", {disk}); });

    const QString existing = disk + "/results.txt";
    QFile old(existing);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("rows of yesterday\r\n");
    old.close();
    ResultTable table;
    // 400 lines of 53 bytes are 21200 bytes, more than the 16384 bytes the tmpfs holds.
    for (int i = 1; i <= 400; ++i)
        table.appendRows({{"13800138000", "北京", "北京", "中国移动", "x"}});

    const QString said = outcomeText(ResultExport::ExportListViewContent(table, existing));
    QVERIFY2(said.startsWith(QStringLiteral("写入文件出错")), qPrintable(said));
    QCOMPARE(readAll(existing), QByteArray("rows of yesterday\r\n"));
    // Only the old file is left on the small disk; no partial copy remains.
    QCOMPARE(QDir(disk).entryList(QDir::Files), QStringList{"results.txt"});
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestResultExport)
#include "tst_resultexport.moc"
