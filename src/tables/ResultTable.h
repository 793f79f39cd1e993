// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultColumns.h"
#include "ResultRow.h"

#include <QHash>
#include <QStringList>
#include <QVector>
#include <algorithm>

// The rows of the result table as a value: a cell for each of ResultColumns::all, the columns the
// table shows first, then those only the spreadsheet exports write. A copy shares its buffers
// until one side changes them, so a worker reads a copy while the table goes on changing.
// A million rows must stay small, so rows hold numbers, as each column's `kept` says: the ID as
// a number, the phone text in one shared buffer, texts as indices into a table of distinct
// texts, and codes as numbers.
class ResultTable {
public:
    using Column = ResultColumns::Name;
    using enum ResultColumns::Name;
    // The view shows ColumnCount columns; cell() and cellView() read all StoredColumnCount.
    static constexpr int ColumnCount = ResultColumns::shownCount;
    static constexpr int StoredColumnCount = ResultColumns::count;
    // The shown columns' headers.
    static const QStringList& columnHeaders();

    int rowCount() const { return int(m_rows.size()); }
    // Appends lookup rows at once, each with the row count after it as its ID, as a lookup
    // gives them one by one; a code not of its form is left out. Returns the index of the first.
    int appendRows(const QVector<ResultRow>& rows);
    // Room for `more` rows besides those held, so a run that appends them copies none; fit()
    // gives back what was not used.
    void reserve(qsizetype more);
    void fit();
    QString cell(int row, int column) const;
    // The cell's text without a copy where it can; `scratch` holds it otherwise. The view lasts
    // until the table or `scratch` changes.
    QStringView cellView(int row, int column, QString& scratch) const;
    QStringList row(int row) const;
    // The row's ID as a number, as a sort compares it.
    quint32 rowId(int row) const { return m_rows.at(row).id; }
    void removeRowAt(int row);
    // Keeps the first `rows` rows only.
    void truncate(int rows)
    {
        if (rows < m_rows.size())
            m_rows.resize(std::max(rows, 0));
    }
    // Row `row` takes `answer`'s cells in place, keeping its ID: a row looked up again.
    void replaceRow(int row, const ResultRow& answer);
    // The rows at `rows`, in that order, each with its own ID: a table of what a view shows or of
    // one group. Shares the texts and phone numbers with this table.
    ResultTable subset(const QVector<int>& rows) const;
    void clear() { *this = {}; }

    // How many rows hold each distinct text of `column` (one kept as Kept::Text), indexed like
    // textAt(): counting a million rows this way builds no text per row. Other columns: empty.
    QVector<int> textCounts(int column) const;
    const QString& textAt(qsizetype index) const { return m_strings.at(index); }
    // The index textAt() gives `text` at, 0 when no row holds it (nor when it is empty).
    quint32 indexOfText(const QString& text) const { return m_stringIndex.value(text, 0); }
    // How many distinct texts textAt() holds, the empty one at 0 included.
    qsizetype textCount() const { return m_strings.size(); }
    // The index of the text in `column` (one kept as Kept::Text) of `row`, as textCounts() counts
    // it: a reader can count rows as they come instead of counting the table again.
    quint32 textIndex(int row, int column) const
    {
        return m_rows.at(row).texts[s_slots[std::size_t(column)]];
    }
    // The one text every row's phone cell lies in, as cellView() gives it: a reader takes the
    // numbers of many rows without copying them. Shared, it is copied at the next added number.
    const QString& phoneText() const { return m_phones; }

private:
    // Each column's place among the stored row's texts or codes.
    static constexpr auto s_slots = [] {
        std::array<int, StoredColumnCount> places{};
        for (int column = 0; column < StoredColumnCount; ++column)
            places[std::size_t(column)] = ResultColumns::slotOf(column);
        return places;
    }();
    // A stored row has room for one ID and one phone number.
    static_assert(ResultColumns::countKept(Kept::RowNumber) == 1 &&
                  ResultColumns::countKept(Kept::Phone) == 1);

    struct Row {
        quint32 id = 0; // the row count after the row was appended
        quint32 phoneLength = 0;
        qsizetype phoneOffset = 0;
        quint32 texts[ResultColumns::countKept(Kept::Text)] = {};
        // A code's digits behind a leading 1, so its zeros stay: 0755 is 10755, 050000 is
        // 1050000; 0 for none.
        quint32 codes[ResultColumns::countKept(Kept::Digits)] = {};
    };
    static_assert(sizeof(Row) <= 40); // a million rows in 40 MB, besides their texts

    quint32 intern(const QString& text);
    void setPhone(Row& row, QStringView text);
    // `answer`'s cells into `stored`, all but the ID, and but the phone unless `phone`.
    void store(Row& stored, const ResultRow& answer, bool phone = true);
    QStringView view(const Row& row, int column, QString& scratch) const;

    QVector<Row> m_rows;
    // Removed rows leave their texts here and in m_strings while the table lasts.
    QString m_phones;
    QVector<QString> m_strings{QString()}; // index 0 is the empty text
    QHash<QString, quint32> m_stringIndex;
    // The same, by the buffer of a text m_strings shares: no hash of the characters.
    QHash<std::pair<const QChar*, qsizetype>, quint32> m_sharedIndex;
};
