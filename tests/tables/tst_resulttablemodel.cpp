// SPDX-License-Identifier: GPL-3.0-or-later
#include "lookup/LookupAnswer.h"
#include "support/TestFiles.h"
#include "tables/ResultExport.h"
#include "tables/ResultTableModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using Rows = QVector<ResultRow>;
Q_DECLARE_METATYPE(ResultRow)

namespace {

// Shares its place, carrier and time with `sample`, so a text given to one row must not reach the
// other.
const ResultRow neighbour = {"13900000000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"};
// Differs from `neighbour` only in its number, so a text that leaked between the two rows would
// show up in the comparisons.
const ResultRow sample = {"13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"};

// The six cells the table shows for `row` with the ID `id`.
QStringList cellsOf(const ResultRow& row, int id)
{
    // Column order is the ID first, then the five texts in their field order.
    return {QString::number(id), row.number, row.province, row.city, row.cardType, row.updateTime};
}

// `row` with `text` in `column` (Phone to UpdateTime).
ResultRow withText(ResultRow row, int column, const QString& text)
{
    // The pointers follow the column order from Phone to UpdateTime, so `column` must lie in that
    // range for the index to fall inside the array.
    QString* const fields[] = {&row.number, &row.province, &row.city, &row.cardType,
                               &row.updateTime};
    *fields[column - ResultTableModel::Phone] = text;
    return row;
}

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
    // The codes are read through `cell` with the AreaCode and ZipCode columns, which the view
    // itself does not show.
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
    // A failed export and one that writes no rows both give the same marker, so an empty table can
    // never match real file contents.
    if (const ResultExport::Outcome outcome = ResultExport::ExportListViewContent(model, path);
        !outcome || outcome->rows == 0)
        return "<not written>";
    QFile file(path);
    // Returns the file's bytes as written, so tests can compare them with `exportLine` output for
    // each row.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The rows as the lookup adds them when each answer comes alone.
void appendOneByOne(ResultTableModel& model, const Rows& rows)
{
    // Calls `appendRows` once per row, which is the reference that a single batch call is compared
    // against.
    for (const ResultRow& row : rows)
        model.appendRows({row});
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
    void textsSharingABufferKeepTheirLength();
    void snapshotKeepsTheRowsOfItsMoment();
    void replaceRowKeepsItsIdAndTheOthers();
    void subsetTakesRowsInTheGivenOrder();
    void stagedRowsReachTheViewWhenPublished();
    void replaceRowsTellsTheViewEachRunOfRows();
};

void TestResultTableModel::cellComesBackAsGiven_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    using M = ResultTableModel;
    QTest::newRow("empty phone") << int(M::Phone) << "";
    QTest::newRow("phone with leading zeros") << int(M::Phone) << "0013800138000";
    QTest::newRow("phone with blanks") << int(M::Phone) << " 138 0013 8000 ";
    QTest::newRow("Chinese phone") << int(M::Phone) << "一三八〇〇一三八〇〇〇";
    QTest::newRow("phone outside the BMP") << int(M::Phone) << "138\U0001F600";
    // At 100000 characters this is far past the 256 the view shows, so the display role must cut
    // it.
    QTest::newRow("very long phone") << int(M::Phone) << QString(100000, u'9');
    QTest::newRow("empty province") << int(M::Province) << "";
    QTest::newRow("other Chinese city") << int(M::City) << "呼和浩特";
    QTest::newRow("city with blanks") << int(M::City) << "  北 京  ";
    QTest::newRow("card type replaced") << int(M::CardType) << "中国联通";
    QTest::newRow("very long card type") << int(M::CardType) << QString(5000, QChar(0x4E2D));
    QTest::newRow("time replaced by a current one") << int(M::UpdateTime) << "2026/12/13 1:14:05";
    QTest::newRow("time of the failed mark") << int(M::UpdateTime) << "查询失败";
}

// Given alone or in a batch next to rows that share the other texts, the text comes back
// unchanged from every reader, and the rows around it keep theirs.
void TestResultTableModel::cellComesBackAsGiven()
{
    QFETCH(int, column);
    QFETCH(QString, text);

    // `sample` with only the tested column changed, so the other five texts stay shared with
    // `neighbour`.
    const ResultRow given = withText(sample, column, text);

    ResultTableModel model;
    model.appendRows({neighbour});
    // Appending to a table of one row returns 1, the index of the first row added.
    QCOMPARE(model.appendRows({given}), 1);
    QSignalSpy inserted(&model, &ResultTableModel::rowsInserted);
    // Spied only for this batch: the given row and a neighbour, added in one call.
    model.appendRows({given, neighbour});

    // Row 1 got the text alone and row 2 got it in a batch, and both must read it back the same
    // way.
    for (int row : {1, 2}) {
        QCOMPARE(model.cell(row, column), text);
        QCOMPARE(model.cell(row, column).toUtf8(), text.toUtf8());
        // The view shows the head of a very long cell; every reader but the view gets it whole.
        const QString shown = text.size() <= 256 ? text : text.left(256) + QChar(0x2026);
        QCOMPARE(model.data(model.index(row, column), Qt::DisplayRole).toString(), shown);
        // The ID is the row index plus one: row 1 has ID 2.
        QCOMPARE(model.row(row), cellsOf(given, row + 1));
    }
    QCOMPARE(model.row(0), cellsOf(neighbour, 1));
    QCOMPARE(model.row(3), cellsOf(neighbour, 4));
    QCOMPARE(inserted.size(), 1);
    // rowsInserted carries (parent, first, last), so the batch of two appended after rows 0 and 1
    // reports 2 to 3.
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);

    // The export holds all four rows in table order, each with its full text, not the cut one the
    // view shows.
    QCOMPARE(exported(model.table()), ResultExport::exportLine(cellsOf(neighbour, 1)) +
                                          ResultExport::exportLine(cellsOf(given, 2)) +
                                          ResultExport::exportLine(cellsOf(given, 3)) +
                                          ResultExport::exportLine(cellsOf(neighbour, 4)));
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
    // A four-digit area code with its leading zeros is kept as text, never read as a number.
    QTest::newRow("0010 is not 010") << L{"0010", "000001"} << L{"0010", "000001"};
    QTest::newRow("largest") << L{"0999", "999999"} << L{"0999", "999999"};
    QTest::newRow("none") << L{"", ""} << L{"", ""};
    QTest::newRow("zip only") << L{"", "518000"} << L{"", "518000"};
    QTest::newRow("area code only") << L{"0755", ""} << L{"0755", ""};
    // Given to the table without a lookup's check: it keeps only what has a code's form.
    QTest::newRow("zip of five") << L{"075", "51800"} << L{"075", ""};
    // Without a leading 0 the area code is dropped, and a seven-digit zip is dropped too.
    QTest::newRow("area code without its 0, zip of seven") << L{"755", "5180000"} << L{"", ""};
    QTest::newRow("formulas") << L{"=1+2", "=A1+B"} << L{"", ""};
    // Full-width digits count as a wrong form, so both codes are dropped.
    QTest::newRow("full-width digits") << L{"０７５５", "５１８０００"} << L{"", ""};
}

// A lookup row's codes come back from every reader, while the view keeps its six columns and a
// row without codes has none.
void TestResultTableModel::codesComeBackAsGiven()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, kept);

    ResultTableModel model;
    model.appendRows({neighbour});
    // The seven-field form adds an area code and a zip code after the five texts.
    model.appendRows({{"13800138000", "广东", "深圳", "中国移动", "t", given[0], given[1]},
                      {"13900000000", "北京", "北京", "中国移动", "t", "0999", "999999"}});
    model.appendRows({sample});

    // Prefilled, so a `cellView` that wrongly returned the scratch text would fail the comparison.
    QString scratch = QStringLiteral("left there by another cell");
    QCOMPARE(model.cellView(1, ResultTableModel::AreaCode, scratch).toString(), kept[0]);
    QCOMPARE(model.cellView(1, ResultTableModel::ZipCode, scratch).toString(), kept[1]);
    QCOMPARE(codesOf(model.table()),
             (QList<QStringList>{{"", ""}, kept, {"0999", "999999"}, {"", ""}}));

    // The codes stay out of the view: six columns, no index for AreaCode, and no header for it.
    QCOMPARE(model.columnCount(), 6);
    QVERIFY(!model.index(1, ResultTableModel::AreaCode).isValid());
    QCOMPARE(model.headerData(ResultTableModel::AreaCode, Qt::Horizontal, Qt::DisplayRole),
             QVariant());
    // `row` lists the six shown cells only, without the codes.
    QCOMPARE(model.row(1), (QStringList{"2", "13800138000", "广东", "深圳", "中国移动", "t"}));
    QCOMPARE(model.row(3), cellsOf(sample, 4));
}

void TestResultTableModel::appendRowsGivesTheRowsOfOneByOne_data()
{
    QTest::addColumn<Rows>("before");
    QTest::addColumn<int>("removeBefore");
    QTest::addColumn<Rows>("rows");

    // Holds a plain row, a failed row with leading zeros in its number, and a row with blanks in
    // its number and empty city and card type.
    const Rows three = {
        {"13800138000", "北京", "北京", "中国移动", "2026/3/26 18:23:18"},
        LookupAnswer::failedRow("0013800138000"),
        {" 186 1234 5678 ", "上海", "", "", "2026/12/13 1:14:05"},
    };
    QTest::newRow("into an empty table") << Rows{} << -1 << three;
    QTest::newRow("after rows") << Rows{neighbour, sample, {"x", "", "", "", ""}} << -1 << three;
    // After a removal the count, not the last ID, numbers the next row: "3" twice.
    QTest::newRow("after a removal")
        << Rows{{"a", "", "", "", ""}, {"b", "", "", "", ""}, {"c", "", "", "", ""}} << 0 << three;
    // A batch of a single row must behave like one call of the one-by-one path.
    QTest::newRow("one row") << Rows{neighbour} << -1 << three.mid(1, 1);
}

void TestResultTableModel::appendRowsGivesTheRowsOfOneByOne()
{
    QFETCH(Rows, before);
    QFETCH(int, removeBefore);
    QFETCH(Rows, rows);

    ResultTableModel oneByOne;
    ResultTableModel atOnce;
    for (ResultTableModel* model : {&oneByOne, &atOnce}) {
        appendOneByOne(*model, before);
        // An index of -1 removes nothing, so only the "after a removal" case changes the rows
        // here.
        model->removeRowAt(removeBefore);
    }
    appendOneByOne(oneByOne, rows);

    const int first = atOnce.rowCount();
    QSignalSpy inserted(&atOnce, &ResultTableModel::rowsInserted);
    // `appendRows` returns the index of its first new row, which is the row count before the call.
    QCOMPARE(atOnce.appendRows(rows), first);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), first);
    // One signal covers the whole batch, from `first` to `first` plus the row count minus one.
    QCOMPARE(inserted.at(0).at(2).toInt(), first + int(rows.size()) - 1);

    // The batch and the one-by-one calls must give the same cells and IDs.
    QCOMPARE(rowsOf(atOnce.table()), rowsOf(oneByOne.table()));
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(atOnce.cell(first + i, ResultTableModel::Id), QString::number(first + i + 1));
        QCOMPARE(atOnce.cell(first + i, ResultTableModel::Phone), rows[i].number);
    }
    QCOMPARE(exported(atOnce.table()), exported(oneByOne.table()));

    // An empty batch adds nothing, returns the current count and sends no rowsInserted.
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
    // Indices before the first or past the last row leave every row in place.
    QTest::newRow("before the first") << -1 << QList<int>{0, 1, 2, 3};
    QTest::newRow("past the last") << 4 << QList<int>{0, 1, 2, 3};
}

void TestResultTableModel::removeKeepsTheOtherRows()
{
    QFETCH(int, remove);
    QFETCH(QList<int>, kept);

    const Rows rows = {
        neighbour,
        {"", "广东", "深圳", "中国电信", "2026/3/26 18:23:18"},
        {"0013800138000", "北京", "北京", "中国移动", "查询失败"},
        {QString(3000, u'7'), "", "", "", ""},
    };
    ResultTableModel model;
    appendOneByOne(model, rows);
    // The rows that stay keep IDs that are their original index plus one, with no renumbering.
    model.removeRowAt(remove);

    // The rows that stay keep the IDs they were given.
    QList<QStringList> expected;
    for (int row : kept)
        expected.append(cellsOf(rows[row], row + 1));
    QCOMPARE(rowsOf(model.table()), expected);

    // Rows added after a removal read their own texts, not the removed row's.
    model.appendRows({sample});
    model.appendRows({{"15000000000", "四川", "成都", "中国联通", "2026/3/26 18:23:19"}});
    // A new row is numbered by the row count plus one, so after a removal its ID can equal an ID
    // that is still kept.
    expected.append(cellsOf(sample, kept.size() + 1));
    expected.append({QString::number(kept.size() + 2), "15000000000", "四川", "成都", "中国联通",
                     "2026/3/26 18:23:19"});
    QCOMPARE(rowsOf(model.table()), expected);

    // Lookup rows keep their own codes when another goes.
    const QList<QStringList> codes = {
        {"0755", "518000"}, {"0311", "050000"}, {"", ""}, {"010", "100000"}};
    ResultTableModel lookups;
    for (const QStringList& code : codes)
        lookups.appendRows({{"13800138000", "广东", "深圳", "中国移动", "t", code[0], code[1]}});
    // Codes must move with their rows, not stay tied to row positions.
    lookups.removeRowAt(remove);
    QList<QStringList> keptCodes;
    for (int row : kept)
        keptCodes.append(codes[row]);
    QCOMPARE(codesOf(lookups.table()), keptCodes);
}

// Rows added at once may hold texts that share one buffer, at different lengths.
void TestResultTableModel::textsSharingABufferKeepTheirLength()
{
    static const char16_t letters[] = u"北京市";
    const auto first = [](qsizetype length) {
        // Each string views the same static buffer with its own length, so the table must copy
        // exactly `length` characters from it.
        return QString::fromRawData(reinterpret_cast<const QChar*>(letters), length);
    };
    ResultTable table;
    table.appendRows({{"a", first(2), first(3), first(2), first(3)},
                      {"b", first(3), first(2), first(1), first(2)}});
    // For example, `first(2)` must read as "北京" and not "北京市", even though both come from the same
    // letters.
    QCOMPARE(rowsOf(table), (QList<QStringList>{{"1", "a", "北京", "北京市", "北京", "北京市"},
                                                {"2", "b", "北京市", "北京", "北", "北京"}}));
}

void TestResultTableModel::clearEmptiesAndStartsOver()
{
    ResultTableModel model;
    model.appendRows({sample});
    model.appendRows({LookupAnswer::failedRow("13800138000")});
    model.appendRows({{"13100000000", "河北", "石家庄", "中国联通", "t", "0311", "050000"}});

    // A clear is sent to the view as one model reset.
    QSignalSpy reset(&model, &ResultTableModel::modelReset);
    model.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    // Reading a cell past the last row gives a null string.
    QCOMPARE(model.cell(0, ResultTableModel::Phone), QString());

    // After a clear, the first appended row has index 0 and ID 1 again.
    QCOMPARE(model.appendRows({{"19212345678", "上海", "上海", "中国移动", "2026/3/26 18:23:18"}}),
             0);
    model.appendRows({neighbour});
    // Empty cells after texts were added anew: they must stay empty, not show the first text.
    model.appendRows({{"13000000000", "", "", "", ""}});
    // A row whose texts are all empty must read back empty, even though texts were stored before
    // it.
    const QStringList emptyRow = {"3", "13000000000", "", "", "", ""};
    QCOMPARE(rowsOf(model.table()), (QList<QStringList>{{"1", "19212345678", "上海", "上海",
                                                         "中国移动", "2026/3/26 18:23:18"},
                                                        cellsOf(neighbour, 2),
                                                        emptyRow}));
    // In an exported line each empty cell is written as blanks, and the line ends with CRLF.
    QCOMPARE(ResultExport::exportLine(model.row(2)),
             QByteArray("3          13000000000            \r\n"));
    QCOMPARE(exported(model.table()), ResultExport::exportLine(model.row(0)) +
                                          ResultExport::exportLine(cellsOf(neighbour, 2)) +
                                          ResultExport::exportLine(emptyRow));
    // The codes of the lookup row added before the clear must not reach any row added after it.
    QCOMPARE(codesOf(model.table()), (QList<QStringList>{{"", ""}, {"", ""}, {"", ""}}));
}

void TestResultTableModel::snapshotKeepsTheRowsOfItsMoment()
{
    ResultTableModel table;
    table.appendRows({{"13800138000", "北京", "北京", "中国移动", "t"},
                      {"13900139000", "广东", "深圳", "中国联通", "t"}});
    table.appendRows({{"13100000000", "河北", "石家庄", "中国联通", "t", "0311", "050000"}});
    // The snapshot keeps its own rows, codes included, apart from the model.
    const ResultTable copy = table.snapshot();
    const QList<QStringList> codes = {{"", ""}, {"", ""}, {"0311", "050000"}};

    // Later appends, removals and a clear on the model must leave the snapshot's three rows as
    // they were.
    table.appendRows({{"13700137000", "新疆", "乌鲁木齐", "中国电信", "t"}});
    table.removeRowAt(1);
    table.removeRowAt(0);
    QCOMPARE(copy.rowCount(), 3);
    QCOMPARE(copy.row(0), (QStringList{"1", "13800138000", "北京", "北京", "中国移动", "t"}));
    QCOMPARE(copy.row(1), (QStringList{"2", "13900139000", "广东", "深圳", "中国联通", "t"}));
    QCOMPARE(codesOf(copy), codes);

    table.clear();
    QCOMPARE(copy.row(1), (QStringList{"2", "13900139000", "广东", "深圳", "中国联通", "t"}));
    QCOMPARE(codesOf(copy), codes);
}

void TestResultTableModel::replaceRowKeepsItsIdAndTheOthers()
{
    ResultTable table;
    table.appendRows({{"13800138000", "北京", "北京", "中国移动", "t", "010", "100000"},
                      LookupAnswer::failedRow("13100000000"),
                      {"13900139000", "广东", "深圳", "中国联通", "t", "0755", "518000"}});
    table.removeRowAt(0);
    // Kept to check that replacing row 0 leaves row 1 unchanged.
    const QStringList untouched = table.row(1);

    // A failed row answered: new texts and codes where it had none.
    table.replaceRow(0, {"13100000000", "河北", "石家庄", "中国联通", "u", "0311", "050000"});
    // After row 0 is removed, the failed row sits at index 0 but keeps its ID 2 when replaced.
    QCOMPARE(table.row(0), (QStringList{"2", "13100000000", "河北", "石家庄", "中国联通", "u"}));
    QCOMPARE(codesOf(table), (QList<QStringList>{{"0311", "050000"}, {"0755", "518000"}}));
    QCOMPARE(table.row(1), untouched);

    // And failed again: its codes go, not only its texts.
    table.replaceRow(0, LookupAnswer::failedRow("13100000000"));
    // Replacing a row with a failed one also drops its codes, not only its texts.
    const ResultRow failed = LookupAnswer::failedRow("13100000000");
    QCOMPARE(table.row(0), cellsOf(failed, 2));
    QCOMPARE(codesOf(table), (QList<QStringList>{{"", ""}, {"0755", "518000"}}));

    table.replaceRow(2, sample);
    // Replacing at -1 or past the last row changes nothing.
    table.replaceRow(-1, sample);
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.row(1), untouched);
}

void TestResultTableModel::subsetTakesRowsInTheGivenOrder()
{
    ResultTable table;
    table.appendRows(
        {neighbour, sample, {"13100000000", "河北", "石家庄", "中国联通", "t", "0311", "050000"}});
    table.removeRowAt(0);

    // Rows come in the order of the given indices, 7 is past the end and skipped, and each row
    // keeps its ID, 3 then 2.
    const ResultTable part = table.subset({1, 0, 7});
    QCOMPARE(rowsOf(part), (QList<QStringList>{
                               {"3", "13100000000", "河北", "石家庄", "中国联通", "t"},
                               cellsOf(sample, 2),
                           }));
    // The codes go with the row into the subset.
    QCOMPARE(codesOf(part), (QList<QStringList>{{"0311", "050000"}, {"", ""}}));
    QCOMPARE(exported(part),
             ResultExport::exportLine(part.row(0)) + ResultExport::exportLine(part.row(1)));

    // Each goes on alone: a row added to one is not in the other.
    ResultTable changed = part;
    // The copy numbers a new row by its own count: two rows, so ID 3.
    changed.appendRows({neighbour});
    // Replacing a row in the source leaves the subset's row unchanged.
    table.replaceRow(1, neighbour);
    QCOMPARE(part.rowCount(), 2);
    QCOMPARE(part.row(0).at(ResultTableModel::City), QStringLiteral("石家庄"));
    QCOMPARE(changed.row(2), cellsOf(neighbour, 3));
    // An empty index list gives an empty table.
    QCOMPARE(table.subset({}).rowCount(), 0);
}

void TestResultTableModel::stagedRowsReachTheViewWhenPublished()
{
    ResultTableModel model;
    model.appendRows({neighbour});
    QSignalSpy inserted(&model, &ResultTableModel::rowsInserted);

    // Staged rows go into the table but not into the view: rowCount stays 1 and no signal is sent.
    model.stageRows({sample, LookupAnswer::failedRow("13100000000")});
    model.stageRows({{"13900139000", "广东", "深圳", "中国联通", "t"}});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(inserted.size(), 0);
    // Index 1 lies past the one shown row, so the removal does nothing and the table still holds 1
    // shown plus 3 staged rows.
    model.removeRowAt(1); // not shown yet, so not the user's to remove
    QCOMPARE(model.table().rowCount(), 4);
    // Nor exported: what the table shows is what an export writes.
    QCOMPARE(model.snapshot().rowCount(), 1);
    // `snapshot` and `shownRows` only see the rows the view has been told of.
    QCOMPARE(model.shownRows().table().row(0), cellsOf(neighbour, 1));

    // Publishing sends one insertion covering all three staged rows, from 1 to 3.
    model.publishRows();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(model.row(1), cellsOf(sample, 2));
    // With nothing staged, publishing again sends no signal.
    model.publishRows();
    QCOMPARE(inserted.size(), 1);

    // Rows added at once take the staged ones with them, in one insertion.
    model.stageRows({sample});
    // The staged row at 4 and the appended one at 5 arrive in one rowsInserted.
    model.appendRows({neighbour});
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 4);
    QCOMPARE(inserted.at(1).at(2).toInt(), 5);
    QCOMPARE(model.row(5), cellsOf(neighbour, 6));

    model.stageRows({sample});
    // A clear also drops staged rows, so the next append starts at index 0.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    model.appendRows({sample});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(inserted.last().at(2).toInt(), 0);
}

// A requery replaces rows scattered over a million: the view is told of each run of adjacent
// rows, not of the whole span between the first and the last, which it would measure again.
void TestResultTableModel::replaceRowsTellsTheViewEachRunOfRows()
{
    ResultTableModel model;
    Rows failed;
    // Eight failed rows whose numbers run from 13000000000 to 13000000007.
    for (int i = 0; i < 8; ++i)
        failed.append(LookupAnswer::failedRow(QString::number(13000000000LL + i)));
    model.appendRows(failed);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    const ResultRow placed = {"13000000001", "河北", "石家庄", "中国联通", "t"};
    // -1 and 8 lie outside the eight rows and are skipped. The rest form two runs, rows 1 to 3 and
    // row 6.
    model.replaceRows({-1, 1, 2, 3, 6, 8}, {placed, placed, placed, placed, placed, placed});
    // One dataChanged per run of adjacent rows, each covering all columns from 0 to ColumnCount -
    // 1.
    QCOMPARE(changed.size(), 2);
    const auto span = [&](int signal) {
        const QModelIndex first = changed.at(signal).at(0).toModelIndex();
        const QModelIndex last = changed.at(signal).at(1).toModelIndex();
        return QList<int>{first.row(), first.column(), last.row(), last.column()};
    };
    QCOMPARE(span(0), (QList<int>{1, 0, 3, ResultTableModel::ColumnCount - 1}));
    QCOMPARE(span(1), (QList<int>{6, 0, 6, ResultTableModel::ColumnCount - 1}));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(model.rowCount(), 8);
    for (int row = 0; row < 8; ++row) {
        // The replaced rows get `placed`'s texts but keep their own IDs, row plus one.
        const bool replaced = row == 1 || row == 2 || row == 3 || row == 6;
        QCOMPARE(model.row(row), cellsOf(replaced ? placed : failed[row], row + 1));
    }

    // `replaceRow` sends a dataChanged for its one row.
    model.replaceRow(0, placed);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(span(2), (QList<int>{0, 0, 0, ResultTableModel::ColumnCount - 1}));
    QCOMPARE(model.row(0), cellsOf(placed, 1));
}

QTEST_GUILESS_MAIN(TestResultTableModel)
#include "tst_resulttablemodel.moc"
