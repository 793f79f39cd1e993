// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultRow.h"

#include <QHash>
#include <QStringList>
#include <QVector>

// The rows of the result table as a value: six text cells each, in the order of `Column`, and the
// area and zip codes of a lookup, which the spreadsheet exports write but the table does not
// show. A copy shares its buffers until one side changes them, so a worker reads a copy while
// the table goes on changing.
// A million rows must stay small, so rows hold numbers: the ID as a number, the phone text in
// one shared buffer, the other four cells as indices into a table of distinct texts, and the
// codes as numbers.
class ResultTable {
public:
    // cell() and cellView() also read AreaCode and ZipCode; the view shows ColumnCount columns.
    enum Column {
        Id,
        Phone,
        Province,
        City,
        CardType,
        UpdateTime,
        ColumnCount,
        AreaCode = ColumnCount,
        ZipCode,
        StoredColumnCount
    };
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
    void removeRowAt(int row);
    void clear() { *this = {}; }

    // How many rows hold each distinct text of `column` (Province to UpdateTime), indexed like
    // textAt(): counting a million rows this way builds no text per row. Other columns: empty.
    QVector<int> textCounts(int column) const;
    const QString& textAt(qsizetype index) const { return m_strings.at(index); }
    // How many distinct texts textAt() holds, the empty one at 0 included.
    qsizetype textCount() const { return m_strings.size(); }
    // The index of the text in `column` (Province to UpdateTime) of `row`, as textCounts() counts
    // it: a reader can count rows as they come instead of counting the table again.
    quint32 textIndex(int row, int column) const { return m_rows.at(row).texts[column - Province]; }

private:
    struct Row {
        quint32 id = 0; // the row count after the row was appended
        quint32 phoneLength = 0;
        qsizetype phoneOffset = 0;
        quint32 texts[ColumnCount - Province] = {}; // Province, City, CardType, UpdateTime
        // A code's digits behind a leading 1, so its zeros stay: 0755 is 10755, 050000 is
        // 1050000; 0 for none.
        quint32 zipCode = 0;
        quint16 areaCode = 0;
    };
    static_assert(sizeof(Row) <= 40); // a million rows in 40 MB, besides their texts

    quint32 intern(const QString& text);
    void setPhone(Row& row, QStringView text);
    QStringView view(const Row& row, int column, QString& scratch) const;

    QVector<Row> m_rows;
    // Removed rows leave their texts here and in m_strings while the table lasts.
    QString m_phones;
    QVector<QString> m_strings{QString()}; // index 0 is the empty text
    QHash<QString, quint32> m_stringIndex;
};
