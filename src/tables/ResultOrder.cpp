// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultOrder.h"

#include "ResultTable.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

namespace ResultOrder {

namespace {

// A worker looks at `cancelled` once per this many rows.
constexpr int CheckEvery = 1 << 16;
// Marks an m_known entry as computed, so a text holding no words (bits 0 to 62 clear) is still
// told apart from one not yet tested.
constexpr quint64 Known = quint64(1) << 63;
// Bits left for words beside Known; the filter box takes far fewer.
constexpr qsizetype MostWords = 63;

// The columns a filter reads.
constexpr int filteredColumns[] = {ResultTable::Province, ResultTable::City, ResultTable::CardType};

// Up to 18 ASCII digits as a number that orders as the text does: each place holds 0 for "no
// digit" or the digit plus 1, so "138" comes before "1380" and both before "139".
std::optional<quint64> digitsKey(QStringView text)
{
    constexpr qsizetype places = 18; // 11^18 < 2^63
    if (text.size() > places)
        return std::nullopt;
    quint64 key = 0;
    for (qsizetype place = 0; place < places; ++place) {
        quint64 digit = 0;
        if (place < text.size()) {
            const char16_t c = text[place].unicode();
            // Any character other than an ASCII digit gives no key, which makes the caller compare
            // the whole column as text.
            if (c < u'0' || c > u'9')
                return std::nullopt;
            digit = c - u'0' + 1;
        }
        // Shorter texts pad with 0, below every digit's 1 to 10: "138" and "1380" agree on three
        // places, then 0 against 1 puts "138" first; "139" has 10 at the third place, above both.
        key = key * 11 + digit;
    }
    return key;
}

struct Keyed {
    quint64 key;
    int row;
};

// Sorts by key, equal keys in the order given: 16 bits a pass, from the lowest, passing over the
// bits every key shares (a sort by a text's rank takes one pass).
bool radixSort(std::vector<Keyed>& items, const std::atomic<bool>& cancelled)
{
    quint64 anyBit = 0;
    quint64 everyBit = ~quint64(0);
    for (const Keyed& item : items) {
        anyBit |= item.key;
        everyBit &= item.key;
    }
    // Bits set in some keys but not all; a 16-bit digit where every key agrees cannot change the
    // order, so its pass is skipped. Ranks below 65,536 need only the lowest pass.
    const quint64 varying = anyBit ^ everyBit;
    std::vector<Keyed> scratch(items.size());
    std::vector<qsizetype> counts(1 << 16);
    // A least-significant-first radix sort: each pass is a stable counting sort, so the order from
    // lower passes, and the order given for equal keys, survives.
    for (int shift = 0; shift < 64; shift += 16) {
        if (((varying >> shift) & 0xFFFF) == 0)
            continue;
        if (cancelled.load(std::memory_order_relaxed))
            return false;
        std::fill(counts.begin(), counts.end(), 0);
        for (const Keyed& item : items)
            ++counts[(item.key >> shift) & 0xFFFF];
        qsizetype place = 0;
        // Turns counts into start offsets: counts 3, 0, 2 become 0, 3, 3, and each item's slot
        // then advances as it is placed.
        for (qsizetype& count : counts)
            place += std::exchange(count, place);
        for (const Keyed& item : items)
            scratch[counts[(item.key >> shift) & 0xFFFF]++] = item;
        // Swap makes items hold this pass's output; the old buffer becomes the next pass's
        // destination.
        items.swap(scratch);
    }
    return true;
}

} // namespace

Filter::Filter(const QString& text)
{
    // simplified() collapses runs of whitespace; words after the 63rd are dropped, and a word
    // repeated in any case is kept once.
    for (const QString& word : text.simplified().split(u' ', Qt::SkipEmptyParts)) {
        if (m_words.size() == MostWords)
            break;
        if (!m_words.contains(word, Qt::CaseInsensitive))
            m_words.append(word);
    }
    // One bit per word: three words give 0b111. Empty gives 0, but matches returns before using
    // it.
    m_all = m_words.isEmpty() ? 0 : (quint64(1) << m_words.size()) - 1;
}

quint64 Filter::wordsIn(const ResultTable& table, quint32 index)
{
    // The table may have gained texts since this filter first looked, so the cache grows to the
    // table's current count; new entries are 0, which lacks Known.
    if (index >= quint32(m_known.size()))
        m_known.resize(table.textCount());
    quint64& words = m_known[index];
    // Only the first look at a text runs the substring tests; later rows sharing the text reuse
    // the bits.
    if (!(words & Known)) {
        words = Known;
        const QString& text = table.textAt(index);
        for (qsizetype word = 0; word < m_words.size(); ++word)
            if (text.contains(m_words.at(word), Qt::CaseInsensitive))
                words |= quint64(1) << word;
    }
    return words;
}

bool Filter::matches(const ResultTable& table, int row)
{
    if (m_words.isEmpty())
        return true;
    quint64 held = 0;
    for (const int column : filteredColumns)
        held |= wordsIn(table, table.textIndex(row, column));
    // The three columns' bits are joined first, so words may be spread over province, city and
    // carrier: "广东 移动" matches a row with 广东 as province and 移动 as carrier.
    return (held & m_all) == m_all;
}

Sorting::Sorting(const ResultTable& table, int column, bool descending)
    : m_column(column), m_descending(descending)
{
    // Columns not kept as texts need no ranks; key() derives theirs from the row directly.
    if (column < 0 || column >= ResultTable::StoredColumnCount ||
        ResultColumns::all[column].kept != Kept::Text)
        return;
    // A few thousand distinct texts, each given its collation key once.
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    // Numeric mode compares runs of digits by value, which puts "4" before "10".
    collator.setNumericMode(true);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(table.textCount()));
    for (qsizetype index = 0; index < table.textCount(); ++index)
        keys.push_back(collator.sortKey(table.textAt(index)));
    std::vector<quint32> byOrder(keys.size());
    std::iota(byOrder.begin(), byOrder.end(), 0);
    std::sort(byOrder.begin(), byOrder.end(), [&](quint32 a, quint32 b) {
        const int order = keys[a].compare(keys[b]);
        // Texts the collator calls equal are then ordered by their UTF-16 code units, so every
        // distinct text gets its own rank and the order does not depend on sort internals.
        return order != 0 ? order < 0 : table.textAt(a) < table.textAt(b);
    });
    m_ranks.resize(qsizetype(byOrder.size()));
    // Ranks are stored by text index, so a row's key is one lookup from its cell's index.
    for (quint32 rank = 0; rank < byOrder.size(); ++rank)
        m_ranks[byOrder[rank]] = rank;
}

std::optional<quint64> Sorting::key(const ResultTable& table, int row) const
{
    std::optional<quint64> key;
    switch (ResultColumns::all[m_column].kept) {
    case Kept::RowNumber:
        key = table.rowId(row);
        break;
    case Kept::Phone: {
        QString scratch;
        key = digitsKey(table.cellView(row, m_column, scratch));
        break;
    }
    case Kept::Text: {
        const quint32 index = table.textIndex(row, m_column);
        // A text index with no rank belongs to a text the table took in after these ranks were
        // made; such a row gets no key.
        if (index < quint32(m_ranks.size()))
            key = m_ranks[index];
        break;
    }
    case Kept::Digits:
        break;
    }
    // The bitwise complement reverses unsigned order, so a descending sort runs the same ascending
    // radix sort and equal keys still keep their order.
    if (key && m_descending)
        *key = ~*key;
    return key;
}

bool Sorting::inOrder(const ResultTable& table, int earlier, int later) const
{
    if (m_column < 0)
        return true;
    const std::optional<quint64> first = key(table, earlier);
    const std::optional<quint64> second = key(table, later);
    if (first && second)
        return *first <= *second;
    // A text column without a key has no fallback order, so the row is reported as not in place.
    if (ResultColumns::all[m_column].kept != Kept::Phone)
        return false; // a text the ranks do not know
    QString scratch;
    QString otherScratch;
    const int order = table.cellView(earlier, m_column, scratch)
                          .compare(table.cellView(later, m_column, otherScratch));
    // A phone cell that is not plain digits is compared as text, with the comparison's sign
    // flipped for a descending sort.
    return m_descending ? order >= 0 : order <= 0;
}

bool Sorting::sort(const ResultTable& table, QVector<int>& rows,
                   const std::atomic<bool>& cancelled) const
{
    if (m_column < 0)
        return true;
    std::vector<Keyed> items(std::size_t(rows.size()));
    bool allKeyed = true;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Cancellation is checked once per 65,536 rows while keys are built.
        if (i % CheckEvery == 0 && cancelled.load(std::memory_order_relaxed))
            return false;
        const std::optional<quint64> key = this->key(table, rows[i]);
        allKeyed = allKeyed && key.has_value();
        // A missing key is stored as 0 only to fill the slot; allKeyed then turns off the radix
        // sort, so that 0 is never used for ordering.
        items[std::size_t(i)] = {key.value_or(0), rows[i]};
    }
    if (allKeyed) {
        if (!radixSort(items, cancelled))
            return false;
    } else {
        // A phone cell that is no plain number: compared as text, row by row.
        std::stable_sort(items.begin(), items.end(), [&](const Keyed& a, const Keyed& b) {
            // Strict less for stable_sort: a precedes b only when b may not stand before a, so
            // rows that compare equal keep their given order.
            return !inOrder(table, b.row, a.row);
        });
        // The comparison sort itself is not interrupted; cancellation is seen only once it ends.
        if (cancelled.load(std::memory_order_relaxed))
            return false;
    }
    // rows is rewritten only after a sort that ran to the end, so a cancelled sort leaves it as
    // given.
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows[i] = items[std::size_t(i)].row;
    return true;
}

std::optional<Shown> shownRows(const ResultTable& table, const Request& request,
                               const std::atomic<bool>& cancelled)
{
    Shown shown;
    const int count = table.rowCount();
    if (request.filtered()) {
        Filter filter(request.filter);
        for (int row = 0; row < count; ++row) {
            if (row % CheckEvery == 0 && cancelled.load(std::memory_order_relaxed))
                return std::nullopt;
            if (filter.matches(table, row))
                shown.rows.append(row);
        }
    } else {
        // With no filter, every row is shown, numbered in the order the rows came.
        shown.rows.resize(count);
        std::iota(shown.rows.begin(), shown.rows.end(), 0);
    }
    if (request.sorted()) {
        // The Sorting is kept with the rows so rows appended later can be placed with inOrder
        // without ranking again.
        shown.sorting = Sorting(table, request.column, request.descending);
        if (!shown.sorting.sort(table, shown.rows, cancelled))
            return std::nullopt;
    }
    return shown;
}

} // namespace ResultOrder
