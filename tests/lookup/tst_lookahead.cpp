// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/LookupToken.h"
#include "lookup/LookAhead.h"
#include "lookup/NumberLookup.h"
#include "tables/NumberListModel.h"
#include "tables/ResultTableModel.h"

#include <QTest>

#include <mutex>
#include <optional>

namespace {

// Cell text expected wherever an entry gives no answer; the entry holding no number gets it in its
// province and city cells.
const QString failed = QStringLiteral("查询失败");
// Four numbers shared by several data rows, indexed 0 to 3, so a start at 4 is already past the
// last entry.
const QStringList fourNumbers = {"13800138000", "13800138001", "13800138002", "13800138003"};

// A channel that answers at once and says in each answer which way it came: "asked" one by one
// through ask(), "ahead" from an answerer on whichever thread made it. The city is the number
// the answer was made for, and a token the service would refuse gives a refused answer.
class MarkingChannel final : public LookupChannel {
public:
    // With answersAhead false, answerer() returns null, and nothingToMakeAhead expects
    // LookAhead::start then to return nothing.
    explicit MarkingChannel(bool answersAhead = true) : m_answersAhead(answersAhead) {}

    // Calls done before returning, with "asked" as the province, so a row filled one by one can be
    // told apart from a row whose answer was made ahead.
    void ask(const QString& number, const QString& token, Done done) override
    {
        done(answerFor(number, token, QStringLiteral("asked")));
    }

    // Each call makes a fresh answerer that holds a reference back to this channel, so the
    // answerer must not outlive it; null says the channel cannot answer ahead.
    std::unique_ptr<Answerer> answerer() const override
    {
        if (!m_answersAhead)
            return nullptr;
        return std::make_unique<Ahead>(*this);
    }

    // The numbers the answerers were asked about, by either thread.
    QStringList askedAhead() const
    {
        // Answerers append from the worker thread as well as from the taker's, so the copy is
        // taken under the same mutex.
        const std::lock_guard lock(m_mutex);
        return m_askedAhead;
    }

private:
    // Answerer handed to the look-ahead; it records each number before answering, so a test can
    // check which numbers were made ahead, including any made twice.
    class Ahead final : public Answerer {
    public:
        explicit Ahead(const MarkingChannel& channel) : m_channel(channel) {}
        Answer answer(const QString& number, const QString& token) override
        {
            {
                // The lock covers only the append; answerFor reads no shared state and runs
                // unlocked.
                const std::lock_guard lock(m_channel.m_mutex);
                m_channel.m_askedAhead.append(number);
            }
            return answerFor(number, token, QStringLiteral("ahead"));
        }

    private:
        // A reference rather than a copy, so every answerer writes into the one list that
        // askedAhead() reads.
        const MarkingChannel& m_channel;
    };

    // Builds the answer for both ways. refused comes from LookupToken::check over the number and
    // token as wire bytes, so an answer paired with the wrong number's token is refused; city
    // holds the number, which lets a test compare the City cell with the Phone cell.
    static Answer answerFor(const QString& number, const QString& token, const QString& way)
    {
        const LookupToken::WireBytes tel(number);
        const LookupToken::WireBytes signature(token);
        Fields fields;
        fields.refused = !LookupToken::check(tel.view(), signature.view());
        fields.province = way;
        fields.city = number;
        // A fixed update time, so answers differ only in province (the way) and city (the number).
        fields.updateTime = 1700000000;
        return Reply{{}, std::move(fields)};
    }

    // Fixed at construction; answerer() reads it on every call.
    const bool m_answersAhead;
    // mutable so the const answerer() path and the answerers' const reference can still record
    // into m_askedAhead under this lock.
    mutable std::mutex m_mutex;
    mutable QStringList m_askedAhead;
};

// Produces the snapshot LookAhead::start takes by going through NumberListModel::setEntries, so
// the entries are held as a run's list would hold them.
NumberListModel::Entries entriesOf(const QStringList& entries)
{
    NumberListModel list;
    list.setEntries(entries);
    return list.snapshot();
}

// One step of a run: entry `row` is looked up, or, with `entries`, the list becomes them.
struct Step {
    // -1 marks a list change; the run loop looks at entries first and uses row only when entries
    // is empty.
    int row = -1;
    std::optional<QStringList> entries;
};

Step lookUp(int row)
{
    return {row, std::nullopt};
}

Step listBecomes(const QStringList& entries)
{
    return {-1, entries};
}

// Takes the list by value, so fourNumbers is left as it was and a copy with one entry replaced
// comes back.
QStringList with(QStringList entries, int row, const QString& entry)
{
    entries[row] = entry;
    return entries;
}

} // namespace

// Lets Step travel in a QTest data column as QList<Step>.
Q_DECLARE_METATYPE(Step)

class TestLookAhead : public QObject {
    Q_OBJECT
private slots:
    void givesOnlyTheNextEntry_data();
    void givesOnlyTheNextEntry();
    void answersComeInOrderAcrossBlocks();
    void nothingToMakeAhead_data();
    void nothingToMakeAhead();
    void runTakesAnAnswerOnlyForTheEntryItWasMadeFor_data();
    void runTakesAnAnswerOnlyForTheEntryItWasMadeFor();
};

// from is where the look-ahead starts, takes the rows asked for in turn, given whether each take
// yields an answer. Only the entry right after the last one given is handed out: takes 0, 2, 1
// give true, false, true, and entries before from are never given.
void TestLookAhead::givesOnlyTheNextEntry_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("takes");
    QTest::addColumn<QList<bool>>("given");

    QTest::newRow("in order") << 0 << QList<int>{0, 1, 2, 3} << QList<bool>{true, true, true, true};
    QTest::newRow("from a later entry")
        << 2 << QList<int>{0, 1, 2, 3} << QList<bool>{false, false, true, true};
    QTest::newRow("an entry skipped") << 0 << QList<int>{0, 2, 1} << QList<bool>{true, false, true};
    QTest::newRow("the same entry twice")
        << 0 << QList<int>{0, 0, 1} << QList<bool>{true, false, true};
    QTest::newRow("past the last") << 3 << QList<int>{3, 4} << QList<bool>{true, false};
}

void TestLookAhead::givesOnlyTheNextEntry()
{
    QFETCH(int, from);
    QFETCH(QList<int>, takes);
    QFETCH(QList<bool>, given);

    // The third entry holds no number: its failed row is made ahead too, and nothing asked.
    const QStringList entries = {"13800138000", "13800138001", "备注", "13800138003"};
    MarkingChannel channel;
    // Started at from over a snapshot of entries; this channel answers ahead, so start must return
    // a look-ahead for every case here.
    const std::unique_ptr<LookAhead> ahead = LookAhead::start(entriesOf(entries), from, channel);
    QVERIFY(ahead);
    for (qsizetype i = 0; i < takes.size(); ++i) {
        const int row = takes[i];
        const std::optional<LookAhead::Answered> made = ahead->take(row);
        QVERIFY2(made.has_value() == given[i], qPrintable(QStringLiteral("take %1").arg(row)));
        if (!made)
            continue;
        QCOMPARE(made->entry, entries[row]);
        QCOMPARE(made->number, entries[row]);
        // Only the third entry has a bad form; its row carries the failed text in province and
        // city, and it is never handed to the answerer.
        QCOMPARE(made->badForm, row == 2);
        QVERIFY(!made->noAnswer);
        const QString way = row == 2 ? failed : QStringLiteral("ahead");
        QCOMPARE(made->row.province, way);
        QCOMPARE(made->row.city, row == 2 ? failed : entries[row]);
    }
    QVERIFY(!channel.askedAhead().contains(QStringLiteral("备注")));
}

void TestLookAhead::answersComeInOrderAcrossBlocks()
{
    // Several blocks' worth, made by this thread and the worker, given back in the list's order.
    QStringList entries;
    // A thousand entries, so the look-ahead has to work through several blocks and both threads
    // take part.
    for (int i = 0; i < 1000; ++i)
        entries.append(QString::number(13000000000LL + i));
    MarkingChannel channel;
    {
        // The inner scope destroys the look-ahead before askedAhead is read below.
        const std::unique_ptr<LookAhead> ahead = LookAhead::start(entriesOf(entries), 0, channel);
        QVERIFY(ahead);
        for (int row = 0; row < entries.size(); ++row) {
            const std::optional<LookAhead::Answered> made = ahead->take(row);
            QVERIFY2(made, qPrintable(QStringLiteral("take %1").arg(row)));
            QCOMPARE(made->number, entries[row]);
            QCOMPARE(made->row.province, QStringLiteral("ahead"));
            QCOMPARE(made->row.city, entries[row]);
        }
        // One past the last entry, take yields nothing.
        QVERIFY(!ahead->take(int(entries.size())));
    }
    // A block may be made twice, by the worker and by a taker tired of waiting; none is missed.
    const QStringList asked = channel.askedAhead();
    // Checked with contains rather than by equality, since a block made twice lists its numbers
    // twice.
    for (const QString& number : entries)
        QVERIFY2(asked.contains(number), qPrintable(number));
}

void TestLookAhead::nothingToMakeAhead_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("answersAhead");

    // Every case must make start return null: a channel without an answerer, from of -1 or 4 over
    // four entries, or an empty list.
    QTest::newRow("channel that only asks") << fourNumbers << 0 << false;
    QTest::newRow("before the first entry") << fourNumbers << -1 << true;
    QTest::newRow("past the last entry") << fourNumbers << 4 << true;
    QTest::newRow("empty list") << QStringList() << 0 << true;
}

void TestLookAhead::nothingToMakeAhead()
{
    QFETCH(QStringList, entries);
    QFETCH(int, from);
    QFETCH(bool, answersAhead);
    MarkingChannel channel(answersAhead);
    QVERIFY(!LookAhead::start(entriesOf(entries), from, channel));
}

void TestLookAhead::runTakesAnAnswerOnlyForTheEntryItWasMadeFor_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<Step>>("steps");
    // Each expected row is its Phone cell and its province. "ahead" only while the entry in turn
    // is still the number made for it and follows the last one given; once an entry is skipped or
    // revisited, the rest are asked.
    QTest::addColumn<QStringList>("rows"); // number and the way each row's answer came

    const QStringList& four = fourNumbers;
    const QString other = QStringLiteral("13900139000");

    QTest::newRow("in order") << four << QList<Step>{lookUp(0), lookUp(1), lookUp(2), lookUp(3)}
                              << QStringList{"13800138000 ahead", "13800138001 ahead",
                                             "13800138002 ahead", "13800138003 ahead"};
    QTest::newRow("an entry skipped")
        << four << QList<Step>{lookUp(0), lookUp(2), lookUp(3)}
        << QStringList{"13800138000 ahead", "13800138002 asked", "13800138003 asked"};
    QTest::newRow("started past the first")
        << four << QList<Step>{lookUp(1), lookUp(2)}
        << QStringList{"13800138001 asked", "13800138002 asked"};
    QTest::newRow("back to an entry answered")
        << four << QList<Step>{lookUp(0), lookUp(1), lookUp(0), lookUp(2)}
        << QStringList{"13800138000 ahead", "13800138001 ahead", "13800138000 asked",
                       "13800138002 asked"};
    QTest::newRow("entry without a number")
        << QStringList{"13800138000", "备注", "13800138002"}
        << QList<Step>{lookUp(0), lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "备注 " + failed, "13800138002 ahead"};
    QTest::newRow("next entry edited")
        << four << QList<Step>{lookUp(0), listBecomes(with(four, 1, other)), lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "13900139000 asked", "13800138002 asked"};
    // "138 0013 8001" shows as the plain number in the Phone cell, yet its answer is asked, not
    // taken from the look-ahead.
    QTest::newRow("next entry written another way")
        << four
        << QList<Step>{lookUp(0), listBecomes(with(four, 1, "138 0013 8001")), lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "13800138001 asked", "13800138002 asked"};
    QTest::newRow("later entry edited") << four
                                        << QList<Step>{lookUp(0), listBecomes(with(four, 2, other)),
                                                       lookUp(1), lookUp(2), lookUp(3)}
                                        << QStringList{"13800138000 ahead", "13800138001 ahead",
                                                       "13900139000 asked", "13800138003 asked"};
    // Editing an entry already answered leaves the entries after it to be taken ahead.
    QTest::newRow("entry already answered edited")
        << four << QList<Step>{lookUp(0), listBecomes(with(four, 0, other)), lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "13800138001 ahead", "13800138002 ahead"};
    QTest::newRow("next entry removed")
        << four
        << QList<Step>{lookUp(0), listBecomes({four[0], four[2], four[3]}), lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "13800138002 asked", "13800138003 asked"};
    QTest::newRow("entry inserted before the next")
        << four
        << QList<Step>{lookUp(0), listBecomes({four[0], other, four[1], four[2], four[3]}),
                       lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "13900139000 asked", "13800138001 asked"};
    QTest::newRow("list set again as it was")
        << four << QList<Step>{lookUp(0), listBecomes(four), lookUp(1), lookUp(2)}
        << QStringList{"13800138000 ahead", "13800138001 ahead", "13800138002 ahead"};
    // The added fifth entry lies beyond the snapshot, so it alone is asked.
    QTest::newRow("entry added at the end")
        << four << QList<Step>{lookUp(0), listBecomes(four + QStringList{other}),
                               lookUp(1), lookUp(2),
                               lookUp(3), lookUp(4)}
        << QStringList{"13800138000 ahead", "13800138001 ahead", "13800138002 ahead",
                       "13800138003 ahead", "13900139000 asked"};
}

// The run hands its look-ahead the list as it was at the start; what the list holds when an
// entry's turn comes decides whether the answer made ahead is taken.
void TestLookAhead::runTakesAnAnswerOnlyForTheEntryItWasMadeFor()
{
    QFETCH(QStringList, entries);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, rows);

    NumberListModel list;
    list.setEntries(entries);
    ResultTableModel results;
    MarkingChannel channel;
    NumberLookup lookup(list, results, channel);
    // A run begins before the look-ahead starts at entry 0; a later setEntries changes the list
    // the lookup reads, not the snapshot the look-ahead was given.
    lookup.beginRun(1);
    lookup.lookAhead(0);
    for (const Step& step : steps) {
        if (step.entries)
            list.setEntries(*step.entries);
        else
            lookup.lookUp(step.row);
    }
    // The run ends only after every step, so every lookUp is made while the look-ahead is in
    // place.
    lookup.endRun();

    QStringList made;
    for (int row = 0; row < results.rowCount(); ++row) {
        // Phone and province joined by one space, in the same form as the expected rows.
        made.append(results.cell(row, ResultTableModel::Phone) + ' ' +
                    results.cell(row, ResultTableModel::Province));
        // Every answer is the one made for its row's number, with a token the service takes.
        if (results.cell(row, ResultTableModel::Province) != failed)
            QCOMPARE(results.cell(row, ResultTableModel::City),
                     results.cell(row, ResultTableModel::Phone));
    }
    QCOMPARE(made, rows);
}

QTEST_GUILESS_MAIN(TestLookAhead)
#include "tst_lookahead.moc"
