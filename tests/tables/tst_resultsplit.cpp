// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ExportOutcome.h"
#include "support/TestFiles.h"
#include "tables/ResultExport.h"
#include "tables/ResultSplit.h"
#include "tables/ResultSpreadsheet.h"
#include "tables/ResultTable.h"

#include <QDir>
#include <QFile>
#include <QTest>

using ResultSplit::By;

// Registering By as a metatype lets QTest::addColumn<By> store the enum in each data row and lets
// QFETCH read it back in groupsKeepTheirRowsInTableOrder.
Q_DECLARE_METATYPE(ResultSplit::By)

namespace {

// Rows as lookups give them: placed, a municipality, placed rows with an empty city or carrier,
// failed rows (one still naming its carrier), an answer that named no province, and a city
// that reads "未知" as an empty one does.
ResultTable sampleTable()
{
    ResultTable table;
    // The table numbers these rows 1 to 9 in the order they are appended, and the expected groups
    // below name rows by those IDs. Each row gives the number, province, city and carrier, then a
    // last text. Rows 3 and 6 fail, row 4 has no city, row 5 has no carrier, row 8 has no
    // province, and row 9's city is "未知".
    table.appendRows({
        {"13800000001", "广东", "深圳", "中国移动", "t"},
        {"13800000002", "北京", "北京", "中国联通", "t"},
        {"13800000003", "查询失败", "查询失败", "中国移动", "t"},
        {"13800000004", "广东", "", "中国电信", "t"},
        {"13800000005", "广东", "广州", "", "t"},
        {"13800000006", "查询失败", "查询失败", "查询失败", "查询失败"},
        {"13800000007", "广东", "深圳", "中国移动", "t"},
        {"13800000008", "", "", "中国移动", "t"},
        {"13800000009", "广东", "未知", "中国移动", "t"},
    });
    return table;
}

// Each group as its file and the IDs of its rows.
QStringList groupsText(const ResultTable& table, const QVector<ResultSplit::Group>& groups)
{
    QStringList texts;
    // group.rows hold row positions in the table, so each one is turned into the row's ID before
    // joining. For example, a group of the rows with IDs 1, 4, 5, 7 and 9 becomes "广东.csv
    // 1,4,5,7,9".
    for (const ResultSplit::Group& group : groups) {
        QStringList rows;
        for (const int row : group.rows)
            rows.append(table.cell(row, ResultTable::Id));
        texts.append(group.fileName + u' ' + rows.join(u','));
    }
    return texts;
}

// The first field of every line after the CSV header: the rows' IDs.
QStringList csvIds(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields "<missing>" rather than an empty list, so a comparison
    // fails visibly instead of matching a group that should have no rows.
    if (!file.open(QIODevice::ReadOnly))
        return {"<missing>"};
    QStringList ids;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The count starts at 1 to skip the header line, which also carries the BOM. Empty pieces,
    // such as the one after the final newline, are dropped. Only the text before the first comma
    // is kept, so a trailing CR does not reach an ID.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            ids.append(QString::fromUtf8(lines[i].split(',').value(0)));
    return ids;
}

} // namespace

class TestResultSplit : public QObject {
    Q_OBJECT
private slots:
    void fileNames_data();
    void fileNames();
    void groupsKeepTheirRowsInTableOrder_data();
    void groupsKeepTheirRowsInTableOrder();
    void longestNameIsWrittenByEveryExporter_data();
    void longestNameIsWrittenByEveryExporter();
    void writeStopsAtTheFirstFileThatFails();
};

void TestResultSplit::fileNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("files");

    // Worked sizes: 80 Han characters are 240 bytes, or 245 with ".xlsx". The numbered copy gives
    // up one more character to fit " (2)": 79×3 + 9 = 246 bytes.
    const QString longHan(100, u'中');         // 300 bytes of UTF-8
    const QString emoji = QStringLiteral("😀"); // 4 bytes, a surrogate pair
    QTest::newRow("names as they are")
        << QStringList{"广东", "广东-深圳", "中国移动", "查询失败"} << ".xlsx"
        << QStringList{"广东.xlsx", "广东-深圳.xlsx", "中国移动.xlsx", "查询失败.xlsx"};
    // Each character Windows refuses in a file name becomes '_', one for one, so nine of them give
    // nine underscores.
    QTest::newRow("characters Windows refuses")
        << QStringList{"a<b>c:d\"e/f\\g|h?i*j"} << ".csv" << QStringList{"a_b_c_d_e_f_g_h_i_j.csv"};
    // Control characters such as the tab, U+0001 and U+0085, and the format character U+202E, are
    // each replaced with '_' rather than dropped.
    QTest::newRow("control and format characters")
        << QStringList{"广\t东\x01", QStringLiteral("深\u202Ezh"), QStringLiteral("x\u0085")}
        << ".csv" << QStringList{"广_东_.csv", "深_zh.csv", "x_.csv"};
    // Blanks at either end, including the ideographic space U+3000, are trimmed along with
    // trailing dots. A leading dot is kept as '_', so ".profile" does not become a hidden or empty
    // name.
    QTest::newRow("blanks and dots at the ends")
        << QStringList{" 广东. ", "北京...", ".profile", "\u3000上海\u3000"} << ".txt"
        << QStringList{"广东.txt", "北京.txt", "_profile.txt", "上海.txt"};
    // A name with nothing left after cleaning becomes "_". Repeats of it are then numbered from
    // (2) on, like any other duplicate.
    QTest::newRow("nothing left") << QStringList{"", "...", " . "} << ".csv"
                                  << QStringList{"_.csv", "_ (2).csv", "_ (3).csv"};
    // A device name is matched with any letter case and before a dot or blank, and gets '_' right
    // after it: "LPT9.txt" becomes "LPT9_.txt.csv". "COM¹" counts as a device name, while
    // "CONSOLE" and "COM10" do not and stay as they are.
    QTest::newRow("device names") << QStringList{"CON",    "nul",  "Com1",    "LPT9.txt",
                                                 "aux .x", "COM¹", "CONSOLE", "COM10"}
                                  << ".csv"
                                  << QStringList{"CON_.csv",      "nul_.csv",    "Com1_.csv",
                                                 "LPT9_.txt.csv", "aux_ .x.csv", "COM¹_.csv",
                                                 "CONSOLE.csv",   "COM10.csv"};
    // Duplicates are found after cleaning: "a/b" and "a?b" both clean to "a_b", so the second and
    // third names get (2) and (3).
    QTest::newRow("the same after being made safe")
        << QStringList{"a/b", "a_b", "a?b"} << ".csv"
        << QStringList{"a_b.csv", "a_b (2).csv", "a_b (3).csv"};
    // Duplicates are compared without letter case, and each name keeps its own spelling with only
    // the number added.
    QTest::newRow("the same but for case, as Windows compares")
        << QStringList{"Guangdong", "GUANGDONG", "guangdong"} << ".csv"
        << QStringList{"Guangdong.csv", "GUANGDONG (2).csv", "guangdong (3).csv"};
    // "x (2)" is already taken by the second name, so the second "x" skips to (3).
    QTest::newRow("a number already taken by a name")
        << QStringList{"x", "x (2)", "x"} << ".csv"
        << QStringList{"x.csv", "x (2).csv", "x (3).csv"};
    QTest::newRow("long, cut between characters")
        << QStringList{longHan, longHan} << ".xlsx"
        << QStringList{QString(80, u'中') + ".xlsx", QString(79, u'中') + " (2).xlsx"};
    // A surrogate pair is a whole character here: 60 emoji are 240 bytes plus ".csv", and no lone
    // half remains at the cut.
    QTest::newRow("long, a surrogate pair kept whole")
        << QStringList{emoji.repeated(80)} << ".csv" << QStringList{emoji.repeated(60) + ".csv"};
}

void TestResultSplit::fileNames()
{
    QFETCH(QStringList, names);
    QFETCH(QString, extension);
    QFETCH(QStringList, files);

    const QStringList made = ResultSplit::fileNames(names, extension);
    QCOMPARE(made, files);
    // Besides the exact names, each made name must fit within MaxNameBytes when counted in UTF-8,
    // not in UTF-16 units.
    for (const QString& file : made)
        QVERIFY2(file.toUtf8().size() <= ResultSplit::MaxNameBytes, qPrintable(file));
}

void TestResultSplit::groupsKeepTheirRowsInTableOrder_data()
{
    QTest::addColumn<By>("by");
    QTest::addColumn<QStringList>("groups"); // file, then the IDs of its rows

    // Groups come in the order their first row appears. Row 8's empty province goes to "未知", and
    // both failed rows share one "查询失败" file.
    QTest::newRow("province") << By::Province
                              << QStringList{"广东.csv 1,4,5,7,9", "北京.csv 2", "查询失败.csv 3,6",
                                             "未知.csv 8"};
    // A city group is named province-city, except that Beijing's city repeats its province and
    // failed rows keep a single "查询失败". Row 4's empty city and row 9's "未知" join in "广东-未知", and
    // row 8, with neither province nor city, goes to "未知".
    QTest::newRow("city") << By::City
                          << QStringList{"广东-深圳.csv 1,7", "北京.csv 2",      "查询失败.csv 3,6",
                                         "广东-未知.csv 4,9", "广东-广州.csv 5", "未知.csv 8"};
    // Row 3 names a carrier yet goes with the failed rows, and row 8 with no province is still
    // grouped by its carrier. Row 5's empty carrier becomes "未知".
    QTest::newRow("carrier") << By::Carrier
                             << QStringList{"中国移动.csv 1,7,8,9", "中国联通.csv 2",
                                            "查询失败.csv 3,6", "中国电信.csv 4", "未知.csv 5"};
}

void TestResultSplit::groupsKeepTheirRowsInTableOrder()
{
    QFETCH(By, by);
    QFETCH(QStringList, groups);

    const ResultTable table = sampleTable();
    QCOMPARE(groupsText(table, ResultSplit::groups(table, by, ".csv")), groups);
}

void TestResultSplit::longestNameIsWrittenByEveryExporter_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<ResultSplit::Writer>("writer");

    QTest::newRow("text") << ".txt" << ResultSplit::Writer(&ResultExport::ExportListViewContent);
    QTest::newRow("CSV") << ".csv" << ResultSplit::Writer(&ResultSpreadsheet::exportCsv);
    QTest::newRow("Excel") << ".xlsx" << ResultSplit::Writer(&ResultSpreadsheet::exportXlsx);
}

void TestResultSplit::longestNameIsWrittenByEveryExporter()
{
    QFETCH(QString, extension);
    QFETCH(ResultSplit::Writer, writer);

    // Each exporter writes through a temporary file named after the target: a name cut only to
    // the folder's limit would leave it no room.
    ResultTable table;
    // A 300-byte province is longer than a file name may be, so the group's name is cut to exactly
    // MaxNameBytes, as the check below confirms.
    table.appendRows({{"13800000001", QString(300, u'x'), "c", "中国移动", "t"}});
    TestFiles files;
    const QVector<ResultSplit::Group> groups = ResultSplit::groups(table, By::Province, extension);
    QCOMPARE(groups.first().fileName.toUtf8().size(), ResultSplit::MaxNameBytes);
    const ResultSplit::Outcome outcome = ResultSplit::write(table, groups, files.path(""), writer);
    // The reason is read only when the outcome failed; on success the message is an empty text and
    // is not used.
    QVERIFY2(outcome, qPrintable(outcome ? QString() : outcome.reason().reason));
    QCOMPARE(outcome->files, 1);
    // The folder holds the target alone, so whatever the exporter wrote through was removed or
    // renamed away.
    QCOMPARE(QDir(files.path("")).entryList(QDir::Files), QStringList{groups.first().fileName});
}

void TestResultSplit::writeStopsAtTheFirstFileThatFails()
{
    const ResultTable table = sampleTable();
    TestFiles files;
    // A folder where the second file would go: that write fails, the first file stays.
    QVERIFY(QDir().mkpath(files.path("北京.csv")));
    // In province order, 广东 comes first with rows 1, 4, 5, 7 and 9, so its file is written before
    // the write reaches the folder named 北京.csv.
    const QVector<ResultSplit::Group> groups = ResultSplit::groups(table, By::Province, ".csv");
    QList<int> progress;
    // The callback is called after each file that is written. Here it fires once with 5, for
    // 广东.csv, and not for the file that fails.
    const ResultSplit::Outcome outcome =
        ResultSplit::write(table, groups, files.path(""), &ResultSpreadsheet::exportCsv,
                           [&progress](int rows) { progress.append(rows); });

    QVERIFY(!outcome);
    QCOMPARE(outcome.reason().fileName, QStringLiteral("北京.csv"));
    QVERIFY2(!outcome.reason().reason.isEmpty(), "no reason given");
    // before counts only what was completed before the failure: one file holding 5 rows.
    QCOMPARE(outcome.reason().before.files, 1);
    QCOMPARE(outcome.reason().before.rows, 5);
    QCOMPARE(progress, QList<int>{5});
    QCOMPARE(csvIds(files.path("广东.csv")), (QStringList{"1", "4", "5", "7", "9"}));
    // With QDir::Files the blocking folder is not listed, so this shows that no partial 北京.csv and
    // no later group's file were left behind.
    QCOMPARE(QDir(files.path("")).entryList(QDir::Files), QStringList{"广东.csv"});

    // With the way clear, every group is written, each row under its own ID.
    QVERIFY(QDir(files.path("北京.csv")).removeRecursively());
    const ResultSplit::Outcome again =
        ResultSplit::write(table, groups, files.path(""), &ResultSpreadsheet::exportCsv);
    QVERIFY(again);
    // All four province groups are written, and 广东.csv is overwritten, for 5+1+2+1 = 9 rows.
    QCOMPARE(again->files, 4);
    QCOMPARE(again->rows, 9);
    QCOMPARE(csvIds(files.path("查询失败.csv")), (QStringList{"3", "6"}));
    QCOMPARE(csvIds(files.path("未知.csv")), QStringList{"8"});
}

// QTEST_MAIN creates the application object and runs each private slot, with every row of its
// _data slot in turn.
QTEST_MAIN(TestResultSplit)
#include "tst_resultsplit.moc"
