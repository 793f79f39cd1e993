// SPDX-License-Identifier: GPL-3.0-or-later
#include "DuplicateNumbers.h"

#include "MobileNumber.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Four UTF-16 characters as one 64-bit word, the first in the low bits.
quint64 fourChars(const QChar* at)
{
    quint64 word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = (word >> 48) | ((word >> 16) & 0xFFFF0000) | ((word << 16) & 0xFFFF00000000) |
               (word << 48);
    return word;
}

// The four ASCII digits of `word` as a number, or -1 when one is not such a digit. All four are
// read at once: a list of a million numbers is read in a few milliseconds.
int fourDigits(quint64 word)
{
    constexpr quint64 lanes = 0x0001000100010001;
    const bool ascii = (word & (0xFF80 * lanes)) == 0;
    const bool atMost9 = ((word + 0x46 * lanes) & (0x80 * lanes)) == 0;
    const bool atLeast0 =
        (((word | 0x8000 * lanes) - 0x30 * lanes) & (0x8000 * lanes)) == 0x8000 * lanes;
    if (!(ascii && atMost9 && atLeast0))
        return -1;
    const quint64 digits = word - 0x30 * lanes;
    const quint64 pairs = (digits * 10 + (digits >> 16)) & 0x0000FFFF0000FFFF;
    return int((pairs * 100 + (pairs >> 32)) & 0xFFFFFFFF);
}

// The number an entry in another written form holds, as numberKey gives it.
[[gnu::noinline]] quint64 writtenNumberKey(QStringView entry)
{
    const std::optional<QString> digits = MobileNumber::digits(entry.toString());
    return digits ? digits->toULongLong() : 0;
}

// A mobile number's 11 digits as one integer; 0 when the entry holds no number.
inline quint64 numberKey(QStringView entry)
{
    // Most entries of a long list are 11 plain digits: read without making a text, as three
    // overlapping runs of four characters.
    if (entry.size() == 11 && entry.front() == u'1') {
        const int first = fourDigits(fourChars(entry.data()));
        const int middle = fourDigits(fourChars(entry.data() + 4));
        const int last = fourDigits(fourChars(entry.data() + 7));
        if ((first | middle | last) >= 0)
            return quint64(first) * 10000000 + quint64(middle) * 1000 + quint64(last % 1000);
    }
    return writtenNumberKey(entry);
}

// The numbers seen so far: open addressing, at most three quarters full, so a probe or two
// finds a number and no number costs an allocation.
class NumberSet {
public:
    explicit NumberSet(qsizetype expected) { allocate(std::bit_width(quint64(expected) * 2)); }

    // Spreads the numbers, which come in runs, over the table: its high bits pick the slot.
    static quint64 hash(quint64 key) { return key * 0x9E3779B97F4A7C15ull; }
    const quint64* slotOf(quint64 hash) const { return &m_slots[hash >> m_shift]; }
    // Which of two sets takes the number: a bit below those that pick the slot, so each set
    // fills its whole table.
    static int half(quint64 hash) { return int(hash >> 32) & 1; }

    // True when `key` (never 0) was not in the set.
    bool insert(quint64 key, quint64 hash)
    {
        for (std::size_t slot = hash >> m_shift;; slot = (slot + 1) & m_mask) {
            if (m_slots[slot] == key)
                return false;
            if (m_slots[slot] == 0) {
                m_slots[slot] = key;
                if (++m_size * 4 > m_mask * 3)
                    grow();
                return true;
            }
        }
    }

private:
    void allocate(int bits)
    {
        bits = std::clamp(bits, 4, 63);
        m_slots.assign(std::size_t(1) << bits, 0);
        m_mask = m_slots.size() - 1;
        m_shift = 64 - bits;
    }
    void grow()
    {
        std::vector<quint64> old = std::move(m_slots);
        allocate(65 - m_shift);
        for (const quint64 key : old)
            if (key != 0)
                for (std::size_t slot = hash(key) >> m_shift;; slot = (slot + 1) & m_mask)
                    if (m_slots[slot] == 0) {
                        m_slots[slot] = key;
                        break;
                    }
    }

    std::vector<quint64> m_slots;
    std::size_t m_mask = 0;
    int m_shift = 0;
    std::size_t m_size = 0;
};

// Marks in `repeated` the entries of `lines` that repeat an earlier one, of the half `half` of
// the numbers by their hash; the entries with no number go with half 0.
void markRepeats(QStringView text, const QList<TextFile::LineSpan>& lines, int half,
                 std::vector<quint8>& repeated)
{
    NumberSet numbers(lines.size() / 2);
    QSet<QStringView> texts; // entries that hold no number: few, as a rule
    // The table is far larger than the caches: the numbers of one run are read, and their
    // slots fetched, while the run before is looked up, so the misses overlap.
    constexpr qsizetype Run = 32;
    quint64 keys[2][Run];
    const auto read = [&](qsizetype first, quint64* into) {
        const qsizetype end = std::min(first + Run, lines.size());
        for (qsizetype index = first; index < end; ++index) {
            const TextFile::LineSpan& line = lines[index];
            const quint64 key = numberKey(text.sliced(line.start, line.length));
            into[index - first] = key;
            if (key != 0 && NumberSet::half(NumberSet::hash(key)) == half)
                __builtin_prefetch(numbers.slotOf(NumberSet::hash(key)));
        }
    };
    read(0, keys[0]);
    for (qsizetype first = 0, run = 0; first < lines.size(); first += Run, run ^= 1) {
        read(first + Run, keys[run ^ 1]);
        const qsizetype end = std::min(first + Run, lines.size());
        for (qsizetype index = first; index < end; ++index) {
            const quint64 key = keys[run][index - first];
            if (key != 0) {
                const quint64 hash = NumberSet::hash(key);
                if (NumberSet::half(hash) == half)
                    repeated[std::size_t(index)] = !numbers.insert(key, hash);
            } else if (half == 0) {
                const TextFile::LineSpan& line = lines[index];
                const qsizetype before = texts.size();
                texts.insert(text.sliced(line.start, line.length));
                repeated[std::size_t(index)] = texts.size() == before;
            }
        }
    }
}

// Whether each entry repeats an earlier one. The two halves of the numbers are kept apart, each
// on a core of its own, as it is the table's memory that takes the time; each half marks its own
// copy, as two cores writing into one would take turns for every line of it.
std::vector<quint8> repeats(QStringView text, const QList<TextFile::LineSpan>& lines)
{
    std::vector<quint8> repeated(std::size_t(lines.size()), 0);
    std::vector<quint8> otherHalf(repeated.size(), 0);
    std::thread other;
    if (lines.size() >= 4096) {
        try {
            other = std::thread([&] { markRepeats(text, lines, 1, otherHalf); });
        } catch (const std::system_error&) {
            // No thread to be had: one half after the other.
        }
    }
    markRepeats(text, lines, 0, repeated);
    if (other.joinable())
        other.join();
    else
        markRepeats(text, lines, 1, otherHalf);
    for (std::size_t index = 0; index < repeated.size(); ++index)
        repeated[index] |= otherHalf[index];
    return repeated;
}

} // namespace

namespace DuplicateNumbers {

qsizetype count(QStringView text, const QList<TextFile::LineSpan>& lines)
{
    const std::vector<quint8> repeated = repeats(text, lines);
    return std::count(repeated.cbegin(), repeated.cend(), quint8(1));
}

Kept firstOfEach(QStringView text, const QList<TextFile::LineSpan>& lines)
{
    const std::vector<quint8> repeated = repeats(text, lines);
    Kept kept;
    kept.lines.reserve(lines.size());
    for (qsizetype index = 0; index < lines.size(); ++index) {
        if (repeated[std::size_t(index)])
            ++kept.removed;
        else
            kept.lines.append(lines[index]);
    }
    return kept;
}

} // namespace DuplicateNumbers
