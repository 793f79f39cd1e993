// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookup/LookupAnswer.h"
#include "tables/ResultExport.h"
#include "tables/ResultTableModel.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using Rows = QVector<ResultRow>;
Q_DECLARE_METATYPE(ResultRow)

namespace {

// Shares its place, carrier and time with `sample`, so replacing one of them in a row must not
// reach the other.
const QStringList neighbour = {"1",    "13900000000", "北京",
                               "北京", "中国移动",    "2026/3/26 18:23:18"};
const QStringList sample = {"5", "13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"};

QList<QStringList> rowsOf(const ResultTable& model)
{
    QList<QStringList> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.row(row));
    return rows;
}

// Each row's area and zip codes.
QList<QStringList> codesOf(const ResultTable& model)
{
    QList<QStringList> codes;
    for (int row = 0; row < model.rowCount(); ++row)
        codes.append({model.cell(row, ResultTableModel::AreaCode),
                      model.cell(row, ResultTableModel::ZipCode)});
    return codes;
}

QByteArray exported(const ResultTable& model)
{
    TestFiles files;
    const QString path = files.path("rows.txt");
    if (ResultExport::ExportListViewContent(model, path).kind != ResultExport::Outcome::Written)
        return "<not written>";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The rows as the lookup added them one at a time before appendRows.
void appendOneByOne(ResultTableModel& model, const Rows& rows)
{
    for (const ResultRow& row : rows) {
        const int index = model.appendRow(
            {QString(), row.number, row.province, row.city, row.cardType, row.updateTime});
        model.setCell(index, ResultTableModel::Id, QString::number(model.rowCount()));
    }
}

} // namespace

class TestResultTableModel : public QObject {
    Q_OBJECT
private slots:
    void cellComesBackAsGiven_data();
    void cellComesBackAsGiven();
    void codesComeBackAsGiven_data();
    void codesComeBackAsGiven();
    void appendRowsGivesTheRowsOfOneByOne_data();
    void appendRowsGivesTheRowsOfOneByOne();
    void removeKeepsTheOtherRows_data();
    void removeKeepsTheOtherRows();
    void clearEmptiesAndStartsOver();
    void snapshotKeepsTheRowsOfItsMoment();
};

void TestResultTableModel::cellComesBackAsGiven_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    using M = ResultTableModel;
    QTest::newRow("empty ID") << int(M::Id) << "";
    QTest::newRow("ID of letters") << int(M::Id) << "abc";
    QTest::newRow("ID with leading zeros") << int(M::Id) << "007";
    QTest::newRow("ID zero") << int(M::Id) << "0";
    QTest::newRow("ID with blanks") << int(M::Id) << " 12 ";
    QTest::newRow("ID with a sign") << int(M::Id) << "+12";
    QTest::newRow("negative ID") << int(M::Id) << "-1";
    QTest::newRow("ID of full-width digits") << int(M::Id) << "１２";
    QTest::newRow("largest 31-bit ID") << int(M::Id) << "2147483647";
    QTest::newRow("ID of 2^31") << int(M::Id) << "2147483648";
    QTest::newRow("ID past 32 bits") << int(M::Id) << "4294967297";
    QTest::newRow("ID of 11 digits") << int(M::Id) << "13800138000";
    QTest::newRow("Chinese ID") << int(M::Id) << "第一";
    QTest::newRow("empty phone") << int(M::Phone) << "";
    QTest::newRow("phone with leading zeros") << int(M::Phone) << "0013800138000";
    QTest::newRow("phone with blanks") << int(M::Phone) << " 138 0013 8000 ";
    QTest::newRow("Chinese phone") << int(M::Phone) << "一三八〇〇一三八〇〇〇";
    QTest::newRow("phone outside the BMP") << int(M::Phone) << "138\U0001F600";
    QTest::newRow("very long phone") << int(M::Phone) << QString(100000, u'9');
    QTest::newRow("empty province") << int(M::Province) << "";
    QTest::newRow("other Chinese city") << int(M::City) << "呼和浩特";
    QTest::newRow("city with blanks") << int(M::City) << "  北 京  ";
    QTest::newRow("card type replaced") << int(M::CardType) << "中国联通";
    QTest::newRow("very long card type") << int(M::CardType) << QString(5000, QChar(0x4E2D));
    QTest::newRow("time replaced by a current one") << int(M::UpdateTime) << "2026/12/13 1:14:05";
    QTest::newRow("time of the failed mark") << int(M::UpdateTime) << "查询失败";
}

// Given at appendRow or put with setCell over an interned cell, the text comes back unchanged
// from every reader, and the rows around it keep theirs.
void TestResultTableModel::cellComesBackAsGiven()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    QStringList cells = sample;
    cells[column] = text;

    ResultTableModel model;
    model.appendRow(neighbour);
    QCOMPARE(model.appendRow(cells), 1);
    model.appendRow(sample);
    QSignalSpy changed(&model, &ResultTableModel::dataChanged);
    model.setCell(2, column, text);
    model.appendRow(neighbour);

    for (int row : {1, 2}) {
        QCOMPARE(model.cell(row, column), text);
        QCOMPARE(model.cell(row, column).toUtf8(), text.toUtf8());
        // The view shows the head of a very long cell; every reader but the view gets it whole.
        const QString shown = text.size() <= 256 ? text : text.left(256) + QChar(0x2026);
        QCOMPARE(model.data(model.index(row, column), Qt::DisplayRole).toString(), shown);
        QCOMPARE(model.row(row), cells);
    }
    QCOMPARE(model.row(0), neighbour);
    QCOMPARE(model.row(3), neighbour);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(2, column));

    QCOMPARE(exported(model.table()),
             ResultExport::exportLine(neighbour) + ResultExport::exportLine(cells) +
                 ResultExport::exportLine(cells) + ResultExport::exportLine(neighbour));
}

void TestResultTableModel::codesComeBackAsGiven_data()
{
    QTest::addColumn<QStringList>("given"); // area code, zip code
    QTest::addColumn<QStringList>("kept");

    using L = QStringList;
    QTest::newRow("both") << L{"0755", "518000"} << L{"0755", "518000"};
    QTest::newRow("area code of three") << L{"010", "100000"} << L{"010", "100000"};
    QTest::newRow("zip with a leading zero") << L{"0311", "050000"} << L{"0311", "050000"};
    QTest::newRow("zeros only") << L{"000", "000000"} << L{"000", "000000"};
    QTest::newRow("0010 is not 010") << L{"0010", "000001"} << L{"0010", "000001"};
    QTest::newRow("largest") << L{"0999", "999999"} << L{"0999", "999999"};
    QTest::newRow("none") << L{"", ""} << L{"", ""};
    QTest::newRow("zip only") << L{"", "518000"} << L{"", "518000"};
    QTest::newRow("area code only") << L{"0755", ""} << L{"0755", ""};
    // Given to the table without a lookup's check: it keeps only what has a code's form.
    QTest::newRow("zip of five") << L{"075", "51800"} << L{"075", ""};
    QTest::newRow("area code without its 0, zip of seven") << L{"755", "5180000"} << L{"", ""};
    QTest::newRow("formulas") << L{"=1+2", "=A1+B"} << L{"", ""};
    QTest::newRow("full-width digits") << L{"０７５５", "５１８０００"} << L{"", ""};
}

// A lookup row's codes come back from every reader, while the view keeps its six columns and a
// row added from cells has none.
void TestResultTableModel::codesComeBackAsGiven()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, kept);

    ResultTableModel model;
    model.appendRow(neighbour);
    model.appendRows({{"13800138000", "广东", "深圳", "中国移动", "t", given[0], given[1]},
                      {"13900000000", "北京", "北京", "中国移动", "t", "0999", "999999"}});
    // Eight cells: the last two are dropped, not taken for codes.
    model.appendRow(sample + given);

    QString scratch = QStringLiteral("left there by another cell");
    QCOMPARE(model.cellView(1, ResultTableModel::AreaCode, scratch).toString(), kept[0]);
    QCOMPARE(model.cellView(1, ResultTableModel::ZipCode, scratch).toString(), kept[1]);
    QCOMPARE(codesOf(model.table()), (QList<QStringList>{{"", ""}, kept, {"0999", "999999"}, {"", ""}}));

    QCOMPARE(model.columnCount(), 6);
    QVERIFY(!model.index(1, ResultTableModel::AreaCode).isValid());
    QCOMPARE(model.headerData(ResultTableModel::AreaCode, Qt::Horizontal, Qt::DisplayRole),
             QVariant());
    QCOMPARE(model.row(1), (QStringList{"2", "13800138000", "广东", "深圳", "中国移动", "t"}));
    QCOMPARE(model.row(3), sample);
}

void TestResultTableModel::appendRowsGivesTheRowsOfOneByOne_data()
{
    QTest::addColumn<QList<QStringList>>("before");
    QTest::addColumn<int>("removeBefore");
    QTest::addColumn<Rows>("rows");

    const Rows three = {
        {"13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"},
        LookupAnswer::failedRow("0013800138000"),
        {" 186 1234 5678 ", "上海", "", "", "2026/12/13 1:14:05"},
    };
    QTest::newRow("into an empty table") << QList<QStringList>{} << -1 << three;
    QTest::newRow("after rows") << QList<QStringList>{neighbour, sample, {"", "x", "", "", "", ""}}
                                << -1 << three;
    // After a removal the count, not the last ID, numbers the next row: "3" twice.
    QTest::newRow("after a removal") << QList<QStringList>{{"1", "a", "", "", "", ""},
                                                           {"2", "b", "", "", "", ""},
                                                           {"3", "c", "", "", "", ""}}
                                     << 0 << three;
    QTest::newRow("one row") << QList<QStringList>{neighbour} << -1 << three.mid(1, 1);
}

void TestResultTableModel::appendRowsGivesTheRowsOfOneByOne()
{
    QFETCH(QList<QStringList>, before);
    QFETCH(int, removeBefore);
    QFETCH(Rows, rows);

    ResultTableModel oneByOne;
    ResultTableModel atOnce;
    for (ResultTableModel* model : {&oneByOne, &atOnce}) {
        for (const QStringList& row : before)
            model->appendRow(row);
        model->removeRowAt(removeBefore);
    }
    appendOneByOne(oneByOne, rows);

    const int first = atOnce.rowCount();
    QSignalSpy inserted(&atOnce, &ResultTableModel::rowsInserted);
    QCOMPARE(atOnce.appendRows(rows), first);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), first);
    QCOMPARE(inserted.at(0).at(2).toInt(), first + int(rows.size()) - 1);

    QCOMPARE(rowsOf(atOnce.table()), rowsOf(oneByOne.table()));
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(atOnce.cell(first + i, ResultTableModel::Id), QString::number(first + i + 1));
        QCOMPARE(atOnce.cell(first + i, ResultTableModel::Phone), rows[i].number);
    }
    QCOMPARE(exported(atOnce.table()), exported(oneByOne.table()));

    QCOMPARE(atOnce.appendRows({}), atOnce.rowCount());
    QCOMPARE(inserted.size(), 1);
}

void TestResultTableModel::removeKeepsTheOtherRows_data()
{
    QTest::addColumn<int>("remove");
    QTest::addColumn<QList<int>>("kept");

    QTest::newRow("first") << 0 << QList<int>{1, 2, 3};
    QTest::newRow("middle") << 2 << QList<int>{0, 1, 3};
    QTest::newRow("last") << 3 << QList<int>{0, 1, 2};
    QTest::newRow("before the first") << -1 << QList<int>{0, 1, 2, 3};
    QTest::newRow("past the last") << 4 << QList<int>{0, 1, 2, 3};
}

void TestResultTableModel::removeKeepsTheOtherRows()
{
    QFETCH(int, remove);
    QFETCH(QList<int>, kept);

    const QList<QStringList> rows = {
        neighbour,
        {"2", "", "广东", "深圳", "中国电信", "2026/3/26 18:23:18"},
        {"甲", "0013800138000", "北京", "北京", "中国移动", "查询失败"},
        {"", QString(3000, u'7'), "", "", "", ""},
    };
    ResultTableModel model;
    for (const QStringList& row : rows)
        model.appendRow(row);
    model.removeRowAt(remove);

    QList<QStringList> expected;
    for (int row : kept)
        expected.append(rows[row]);
    QCOMPARE(rowsOf(model.table()), expected);

    // Rows added after a removal read their own texts, not the removed row's.
    model.appendRow(sample);
    model.appendRows({{"15000000000", "四川", "成都", "中国联通", "2026/3/26 18:23:19"}});
    expected.append(sample);
    expected.append({QString::number(kept.size() + 2), "15000000000", "四川", "成都", "中国联通",
                     "2026/3/26 18:23:19"});
    QCOMPARE(rowsOf(model.table()), expected);

    // Lookup rows keep their own codes when another goes.
    const QList<QStringList> codes = {
        {"0755", "518000"}, {"0311", "050000"}, {"", ""}, {"010", "100000"}};
    ResultTableModel lookups;
    for (const QStringList& code : codes)
        lookups.appendRows({{"13800138000", "广东", "深圳", "中国移动", "t", code[0], code[1]}});
    lookups.removeRowAt(remove);
    QList<QStringList> keptCodes;
    for (int row : kept)
        keptCodes.append(codes[row]);
    QCOMPARE(codesOf(lookups.table()), keptCodes);
}

void TestResultTableModel::clearEmptiesAndStartsOver()
{
    ResultTableModel model;
    model.appendRow(sample);
    model.appendRows({LookupAnswer::failedRow("13800138000")});
    model.appendRows({{"13100000000", "河北", "石家庄", "中国联通", "t", "0311", "050000"}});
    model.setCell(0, ResultTableModel::Id, "abc");

    QSignalSpy reset(&model, &ResultTableModel::modelReset);
    model.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.cell(0, ResultTableModel::Phone), QString());

    QCOMPARE(model.appendRows({{"19212345678", "上海", "上海", "中国移动", "2026/3/26 18:23:18"}}),
             0);
    model.appendRow(neighbour);
    // Empty cells after texts were added anew: they must stay empty, not show the first text.
    model.appendRows({{"13000000000", "", "", "", ""}});
    const QStringList emptyRow = {"3", "13000000000", "", "", "", ""};
    QCOMPARE(rowsOf(model.table()), (QList<QStringList>{{"1", "19212345678", "上海", "上海", "中国移动",
                                                 "2026/3/26 18:23:18"},
                                                neighbour,
                                                emptyRow}));
    QCOMPARE(ResultExport::exportLine(model.row(2)),
             QByteArray("3          13000000000            \r\n"));
    QCOMPARE(exported(model.table()), ResultExport::exportLine(model.row(0)) +
                                  ResultExport::exportLine(neighbour) +
                                  ResultExport::exportLine(emptyRow));
    QCOMPARE(codesOf(model.table()), (QList<QStringList>{{"", ""}, {"", ""}, {"", ""}}));
}

void TestResultTableModel::snapshotKeepsTheRowsOfItsMoment()
{
    ResultTableModel table;
    table.appendRow({"1", "13800138000", "北京", "北京", "中国移动", "t"});
    table.appendRow({"007", "13900139000", "广东", "深圳", "中国联通", "t"});
    table.appendRows({{"13100000000", "河北", "石家庄", "中国联通", "t", "0311", "050000"}});
    const ResultTable copy = table.snapshot();
    const QList<QStringList> codes = {{"", ""}, {"", ""}, {"0311", "050000"}};

    table.appendRow({"3", "13700137000", "新疆", "乌鲁木齐", "中国电信", "t"});
    table.setCell(0, ResultTableModel::Province, "上海");
    table.removeRowAt(1);
    QCOMPARE(copy.rowCount(), 3);
    QCOMPARE(copy.row(0), (QStringList{"1", "13800138000", "北京", "北京", "中国移动", "t"}));
    QCOMPARE(copy.row(1), (QStringList{"007", "13900139000", "广东", "深圳", "中国联通", "t"}));
    QCOMPARE(codesOf(copy), codes);

    table.clear();
    QCOMPARE(copy.row(1), (QStringList{"007", "13900139000", "广东", "深圳", "中国联通", "t"}));
    QCOMPARE(codesOf(copy), codes);
}

QTEST_GUILESS_MAIN(TestResultTableModel)
#include "tst_resulttablemodel.moc"
