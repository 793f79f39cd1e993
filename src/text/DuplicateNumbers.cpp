// SPDX-License-Identifier: GPL-3.0-or-later
#include "DuplicateNumbers.h"

#include "MobileNumber.h"

#include <QHash>
#include <QString>
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

// A table of every number of a million-entry list takes 16 MB, far past the caches and every page
// of it new to the process: filling it took half as long as reading the file. Instead each
// entry's hash sets a bit in a table of 2 MB, and the entries whose bit was set already are the
// few that may repeat an earlier one. Only their texts are kept; a second pass over the list tells
// their repeats from entries that merely share a bit.

namespace {

// An entry compares by its number's 11 digits when it holds one as a lookup reads it, else by
// itself. Eleven ASCII characters need no reading: if they are a number, they are its digits,
// and if not, the entry is its own text either way.
struct Eleven {
    quint64 words[3]; // characters 0-3, 4-7 and 7-10, as they lie in memory
};

std::optional<Eleven> elevenAscii(QStringView text)
{
    if (text.size() != 11)
        return std::nullopt;
    Eleven eleven;
    for (int i = 0; i < 3; ++i)
        std::memcpy(&eleven.words[i], text.data() + (i == 2 ? 7 : 4 * i), sizeof(quint64));
    constexpr quint64 nonAscii = 0xFF80FF80FF80FF80;
    if (((eleven.words[0] | eleven.words[1] | eleven.words[2]) & nonAscii) != 0)
        return std::nullopt;
    return eleven;
}

quint64 hashOf(const Eleven& eleven)
{
    quint64 hash = eleven.words[0] * 0x9E3779B97F4A7C15ull;
    hash = (hash ^ (hash >> 29) ^ eleven.words[1]) * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 32) ^ eleven.words[2]) * 0x94D049BB133111EBull;
    return hash ^ (hash >> 31);
}

// The text `entry` compares by: `entry` itself, or its number's digits kept in `digits`.
QStringView comparedText(QStringView entry, QString& digits)
{
    if (elevenAscii(entry))
        return entry;
    if (std::optional<QString> number = MobileNumber::digits(entry.toString())) {
        digits = std::move(*number);
        return digits;
    }
    return entry;
}

quint64 hashOfCompared(QStringView compared)
{
    if (const std::optional<Eleven> eleven = elevenAscii(compared))
        return hashOf(*eleven);
    return quint64(qHash(compared, 0)) * 0x9E3779B97F4A7C15ull;
}

// Bits enough for `count` hashes to mostly fall apart: sixteen bits for each.
int bitsFor(qsizetype count)
{
    return std::clamp(int(std::bit_width(quint64(count))) + 4, 16, 30);
}

// One bit for each of 2^bits hashes.
class HashBits {
public:
    explicit HashBits(int bits) : m_shift(64 - bits), m_words(std::size_t(1) << (bits - 6), 0) {}

    const quint64* wordOf(quint64 hash) const { return &m_words[(hash >> m_shift) >> 6]; }
    bool test(quint64 hash) const
    {
        const quint64 at = hash >> m_shift;
        return (m_words[at >> 6] >> (at & 63)) & 1;
    }
    // Sets the bit of `hash`; true when it was set already.
    bool testAndSet(quint64 hash)
    {
        const quint64 at = hash >> m_shift;
        quint64& word = m_words[at >> 6];
        const quint64 bit = quint64(1) << (at & 63);
        const bool was = (word & bit) != 0;
        word |= bit;
        return was;
    }

private:
    int m_shift;
    std::vector<quint64> m_words;
};

struct Entries {
    QStringView text;
    const QList<TextFile::LineSpan>& lines;

    qsizetype size() const { return lines.size(); }
    QStringView entry(qsizetype index) const
    {
        return text.sliced(lines[index].start, lines[index].length);
    }
};

// What the first pass learns of the list: the entries whose bit was set already, and the hashes
// of the entries in other forms, in their order, so those are read only once.
struct FirstPass {
    std::vector<qsizetype> maybe;
    std::vector<quint64> otherHashes;
};

FirstPass firstPass(const Entries& entries)
{
    HashBits bits(bitsFor(entries.size()));
    FirstPass pass;
    QString digits;
    const auto hashAt = [&](qsizetype index) {
        const QStringView entry = entries.entry(index);
        if (const std::optional<Eleven> eleven = elevenAscii(entry))
            return hashOf(*eleven);
        const quint64 hash = hashOfCompared(comparedText(entry, digits));
        pass.otherHashes.push_back(hash);
        return hash;
    };
    // The bits of a run of entries are fetched while the run before sets its bits, so the
    // misses of a table larger than the cache overlap.
    constexpr qsizetype Run = 32;
    quint64 hashes[2][Run];
    const auto hashRun = [&](qsizetype first, quint64* into) {
        for (qsizetype index = first; index < std::min(first + Run, entries.size()); ++index) {
            into[index - first] = hashAt(index);
            __builtin_prefetch(bits.wordOf(into[index - first]), 1);
        }
    };
    hashRun(0, hashes[0]);
    for (qsizetype first = 0, run = 0; first < entries.size(); first += Run, run ^= 1) {
        hashRun(first + Run, hashes[run ^ 1]);
        for (qsizetype index = first; index < std::min(first + Run, entries.size()); ++index)
            if (bits.testAndSet(hashes[run][index - first]))
                pass.maybe.push_back(index);
    }
    return pass;
}

// The distinct texts of the entries that may repeat, each with its place; an entry that is none
// of them is told so by a bit table small enough for the cache.
class MaybeRepeats {
public:
    MaybeRepeats(const Entries& entries, const std::vector<qsizetype>& maybe)
        : m_shift(64 - bitsFor(qsizetype(maybe.size())) + 3),
          m_slots(std::size_t(1) << (64 - m_shift), -1), m_bits(bitsFor(qsizetype(maybe.size())))
    {
        m_digits.resize(maybe.size());
        m_texts.reserve(maybe.size());
        for (std::size_t i = 0; i < maybe.size(); ++i) {
            const QStringView compared = comparedText(entries.entry(maybe[i]), m_digits[i]);
            add(hashOfCompared(compared), compared);
        }
    }

    std::size_t size() const { return m_texts.size(); }
    bool mayHold(quint64 hash) const
    {
        if (!m_bits.test(hash))
            return false;
        for (std::size_t slot = hash >> m_shift; m_slots[slot] >= 0; slot = next(slot))
            if (m_texts[std::size_t(m_slots[slot])].hash == hash)
                return true;
        return false;
    }
    // The place of `text` (whose hash is `hash`), or -1 when it is not kept.
    qsizetype find(quint64 hash, QStringView text) const
    {
        for (std::size_t slot = hash >> m_shift; m_slots[slot] >= 0; slot = next(slot))
            if (same(m_slots[slot], hash, text))
                return m_slots[slot];
        return -1;
    }

private:
    struct Text {
        quint64 hash;
        QStringView text;
    };
    void add(quint64 hash, QStringView text)
    {
        m_bits.testAndSet(hash);
        std::size_t slot = hash >> m_shift;
        for (; m_slots[slot] >= 0; slot = next(slot))
            if (same(m_slots[slot], hash, text))
                return;
        m_slots[slot] = qint32(m_texts.size());
        m_texts.push_back({hash, text});
    }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (m_slots.size() - 1); }
    bool same(qint32 at, quint64 hash, QStringView text) const
    {
        const Text& kept = m_texts[std::size_t(at)];
        return kept.hash == hash && kept.text == text;
    }

    int m_shift;
    std::vector<qint32> m_slots; // places in m_texts, -1 where none
    std::vector<Text> m_texts;
    std::vector<QString> m_digits; // the numbers' digits that m_texts views
    HashBits m_bits;
};

// Calls `seen(index, repeated)` for each entry, in order.
template <typename Seen> void walk(const Entries& entries, Seen seen)
{
    const FirstPass first = firstPass(entries);
    if (first.maybe.empty()) {
        for (qsizetype index = 0; index < entries.size(); ++index)
            seen(index, false);
        return;
    }
    const MaybeRepeats maybe(entries, first.maybe);
    std::vector<bool> met(maybe.size(), false);
    QString digits;
    std::size_t other = 0;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const QStringView entry = entries.entry(index);
        const std::optional<Eleven> eleven = elevenAscii(entry);
        const quint64 hash = eleven ? hashOf(*eleven) : first.otherHashes[other++];
        if (!maybe.mayHold(hash)) {
            seen(index, false);
            continue;
        }
        // An entry in another form is read again only when its hash is among those kept.
        const qsizetype place = maybe.find(hash, eleven ? entry : comparedText(entry, digits));
        if (place < 0) {
            seen(index, false);
            continue;
        }
        seen(index, bool(met[std::size_t(place)]));
        met[std::size_t(place)] = true;
    }
}

} // namespace

namespace DuplicateNumbers {

qsizetype count(QStringView text, const QList<TextFile::LineSpan>& lines)
{
    qsizetype repeated = 0;
    walk({text, lines}, [&](qsizetype, bool again) { repeated += again; });
    return repeated;
}

Kept firstOfEach(QStringView text, const QList<TextFile::LineSpan>& lines)
{
    Kept kept;
    kept.lines.reserve(lines.size());
    walk({text, lines}, [&](qsizetype index, bool again) {
        if (again)
            ++kept.removed;
        else
            kept.lines.append(lines[index]);
    });
    return kept;
}

} // namespace DuplicateNumbers
