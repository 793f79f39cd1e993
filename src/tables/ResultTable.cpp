// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTable.h"

#include <limits>

namespace {

// Whether a code column's cell is in that column's form, and so kept.
bool hasForm(CodeForm form, QStringView text)
{
    switch (form) {
    case CodeForm::AreaCode:
        return ResultRow::isAreaCode(text);
    case CodeForm::ZipCode:
        return ResultRow::isZipCode(text);
    case CodeForm::None:
        break;
    }
    return false;
}

// The digits behind a leading 1, so the number keeps their zeros.
quint32 packedDigits(QStringView digits)
{
    quint32 value = 1;
    for (const QChar c : digits)
        value = value * 10 + (c.unicode() - u'0');
    return value;
}

// The digits of packedDigits(), written into `scratch`; empty for 0.
QStringView unpackedDigits(quint32 packed, QString& scratch)
{
    if (packed == 0)
        return {};
    qsizetype digits = 0;
    for (quint32 rest = packed; rest >= 10; rest /= 10)
        ++digits;
    scratch.resize(digits);
    for (quint32 rest = packed; rest >= 10; rest /= 10)
        scratch[--digits] = QChar(u'0' + rest % 10);
    return scratch;
}

} // namespace

const QStringList& ResultTable::columnHeaders()
{
    static const QStringList headers = [] {
        QStringList shown;
        for (int column = 0; column < ColumnCount; ++column)
            shown.append(ResultColumns::all[column].header.toString());
        return shown;
    }();
    return headers;
}

quint32 ResultTable::intern(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // A lookup hands the same few thousand texts over and over, each one buffer shared: found by
    // where it lies before its characters are hashed. A buffer so found is one m_strings keeps,
    // so its place cannot be taken by another text's while the table lasts.
    const std::pair buffer(text.constData(), text.size());
    if (const auto shared = m_sharedIndex.constFind(buffer); shared != m_sharedIndex.constEnd())
        return *shared;
    quint32 index = 0;
    if (const auto found = m_stringIndex.constFind(text); found != m_stringIndex.constEnd()) {
        index = *found;
    } else {
        index = quint32(m_strings.size());
        m_strings.append(text);
        m_stringIndex.insert(text, index);
    }
    if (m_strings.at(index).constData() == text.constData())
        m_sharedIndex.insert(buffer, index);
    return index;
}

void ResultTable::reserve(qsizetype more)
{
    m_rows.reserve(m_rows.size() + more);
    m_phones.reserve(m_phones.size() + more * 11);
}

void ResultTable::fit()
{
    m_rows.squeeze();
    m_phones.squeeze();
}

void ResultTable::setPhone(Row& row, QStringView text)
{
    row.phoneOffset = m_phones.size();
    row.phoneLength = quint32(text.size());
    m_phones.append(text);
}

QStringView ResultTable::view(const Row& row, int column, QString& scratch) const
{
    const std::size_t slot = s_slots[std::size_t(column)];
    switch (ResultColumns::all[column].kept) {
    case Kept::RowNumber:
        // Written into the caller's buffer: an export reads a million of these.
        {
            qsizetype digits = 0;
            for (quint32 rest = row.id; rest != 0; rest /= 10)
                ++digits;
            scratch.resize(digits);
            for (quint32 rest = row.id; rest != 0; rest /= 10)
                scratch[--digits] = QChar(u'0' + rest % 10);
        }
        return scratch;
    case Kept::Phone:
        return QStringView(m_phones).sliced(row.phoneOffset, row.phoneLength);
    case Kept::Text:
        return m_strings.at(row.texts[slot]);
    case Kept::Digits:
        return unpackedDigits(row.codes[slot], scratch);
    }
    return {};
}

void ResultTable::store(Row& stored, const ResultRow& answer, bool phone)
{
    for (int column = 0; column < StoredColumnCount; ++column) {
        const ResultColumn& kind = ResultColumns::all[column];
        const std::size_t slot = s_slots[std::size_t(column)];
        switch (kind.kept) {
        case Kept::RowNumber:
            break;
        case Kept::Phone:
            if (phone)
                setPhone(stored, answer.*kind.field);
            break;
        case Kept::Text:
            stored.texts[slot] = intern(answer.*kind.field);
            break;
        case Kept::Digits:
            stored.codes[slot] =
                hasForm(kind.form, answer.*kind.field) ? packedDigits(answer.*kind.field) : 0;
            break;
        }
    }
}

int ResultTable::appendRows(const QVector<ResultRow>& rows)
{
    const int first = int(m_rows.size());
    if (rows.isEmpty())
        return first;
    for (const ResultRow& answer : rows) {
        Row stored;
        stored.id = quint32(m_rows.size() + 1);
        store(stored, answer);
        m_rows.append(stored);
    }
    return first;
}

void ResultTable::replaceRow(int row, const ResultRow& answer)
{
    if (row < 0 || row >= m_rows.size())
        return;
    Row& stored = m_rows[row];
    // A row looked up again keeps its number where it is, so the shared buffer does not grow
    // by a number each time. Another number goes after the others, and the old one stays, as a
    // removed row's does.
    const bool samePhone = QStringView(m_phones).sliced(stored.phoneOffset, stored.phoneLength) ==
                           QStringView(answer.number);
    store(stored, answer, !samePhone);
}

ResultTable ResultTable::subset(const QVector<int>& rows) const
{
    ResultTable part;
    part.m_phones = m_phones;
    part.m_strings = m_strings;
    part.m_stringIndex = m_stringIndex;
    part.m_sharedIndex = m_sharedIndex;
    part.m_rows.reserve(rows.size());
    for (const int row : rows)
        if (row >= 0 && row < m_rows.size())
            part.m_rows.append(m_rows.at(row));
    return part;
}

QString ResultTable::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= StoredColumnCount)
        return {};
    const Row& stored = m_rows.at(row);
    switch (ResultColumns::all[column].kept) {
    case Kept::RowNumber:
        return QString::number(stored.id);
    case Kept::Text:
        // Shares the stored text instead of copying it.
        return m_strings.at(stored.texts[s_slots[std::size_t(column)]]);
    case Kept::Phone:
    case Kept::Digits:
        break;
    }
    QString text;
    return view(stored, column, text).toString();
}

QStringView ResultTable::cellView(int row, int column, QString& scratch) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= StoredColumnCount)
        return {};
    return view(m_rows.at(row), column, scratch);
}

QStringList ResultTable::row(int row) const
{
    QStringList cells;
    cells.reserve(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column)
        cells.append(cell(row, column));
    return cells;
}

QVector<int> ResultTable::textCounts(int column) const
{
    if (column < 0 || column >= StoredColumnCount || ResultColumns::all[column].kept != Kept::Text)
        return {};
    QVector<int> counts(m_strings.size(), 0);
    const std::size_t slot = s_slots[std::size_t(column)];
    for (const Row& stored : m_rows)
        ++counts[stored.texts[slot]];
    return counts;
}

void ResultTable::removeRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows.removeAt(row);
}
