// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableModel.h"

#include <limits>

namespace {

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

const QStringList& ResultTableModel::columnHeaders()
{
    static const QStringList headers = {QStringLiteral("ID"),       QStringLiteral("手机号码"),
                                        QStringLiteral("所属省份"), QStringLiteral("所属城市"),
                                        QStringLiteral("号码类型"), QStringLiteral("更新时间")};
    return headers;
}

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    // Laying out megabytes of one cell at every repaint would freeze the window; copies and
    // exports read the whole text through cell().
    constexpr qsizetype shownLength = 256;
    QString scratch;
    const QStringView text = cellView(index.row(), index.column(), scratch);
    return text.size() <= shownLength ? text.toString()
                                      : text.first(shownLength).toString() + QChar(0x2026);
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return columnHeaders().at(section);
}

quint32 ResultTableModel::intern(const QString& text)
{
    if (text.isEmpty())
        return 0;
    const auto found = m_stringIndex.constFind(text);
    if (found != m_stringIndex.constEnd())
        return *found;
    const auto index = quint32(m_strings.size());
    m_strings.append(text);
    m_stringIndex.insert(text, index);
    return index;
}

quint32 ResultTableModel::idFor(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // Only the form QString::number gives is kept as a number; "007" or "+7" must come back as
    // typed.
    quint64 value = 0;
    bool plain = text.size() <= 10 && text.front() != u'0';
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        plain = c >= u'0' && c <= u'9';
        value = value * 10 + (c - u'0');
    }
    if (plain && value < TextId)
        return quint32(value);
    return TextId + intern(text);
}

void ResultTableModel::setPhone(Row& row, QStringView text)
{
    row.phoneOffset = m_phones.size();
    row.phoneLength = quint32(text.size());
    m_phones.append(text);
}

void ResultTableModel::setText(Row& row, int column, const QString& text)
{
    switch (column) {
    case Id:
        row.id = idFor(text);
        break;
    case Phone:
        setPhone(row, text);
        break;
    default:
        row.texts[column - Province] = intern(text);
    }
}

QStringView ResultTableModel::view(const Row& row, int column, QString& scratch) const
{
    switch (column) {
    case Id:
        if (row.id == 0)
            return {};
        if (row.id >= TextId)
            return m_strings.at(row.id - TextId);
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
    case Phone:
        return QStringView(m_phones).sliced(row.phoneOffset, row.phoneLength);
    case AreaCode:
        return unpackedDigits(row.areaCode, scratch);
    case ZipCode:
        return unpackedDigits(row.zipCode, scratch);
    default:
        return m_strings.at(row.texts[column - Province]);
    }
}

int ResultTableModel::appendRow(QStringList cells)
{
    cells.resize(ColumnCount);
    Row stored;
    for (int column = 0; column < ColumnCount; ++column)
        setText(stored, column, cells.at(column));
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(stored);
    endInsertRows();
    return row;
}

int ResultTableModel::appendRows(const QVector<ResultRow>& rows)
{
    const int first = int(m_rows.size());
    if (rows.isEmpty())
        return first;
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (const ResultRow& answer : rows) {
        Row stored;
        stored.id = quint32(m_rows.size() + 1);
        setPhone(stored, answer.number);
        stored.texts[Province - Province] = intern(answer.province);
        stored.texts[City - Province] = intern(answer.city);
        stored.texts[CardType - Province] = intern(answer.cardType);
        stored.texts[UpdateTime - Province] = intern(answer.updateTime);
        if (ResultRow::isAreaCode(answer.areaCode))
            stored.areaCode = quint16(packedDigits(answer.areaCode));
        if (ResultRow::isZipCode(answer.zipCode))
            stored.zipCode = packedDigits(answer.zipCode);
        m_rows.append(stored);
    }
    endInsertRows();
    return first;
}

void ResultTableModel::setCell(int row, int column, const QString& text)
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= ColumnCount)
        return;
    setText(m_rows[row], column, text);
    emit dataChanged(index(row, column), index(row, column));
}

QString ResultTableModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= StoredColumnCount)
        return {};
    const Row& stored = m_rows.at(row);
    switch (column) {
    case Id:
        if (stored.id == 0)
            return {};
        return stored.id < TextId ? QString::number(stored.id) : m_strings.at(stored.id - TextId);
    case Phone:
        return QStringView(m_phones).sliced(stored.phoneOffset, stored.phoneLength).toString();
    case AreaCode:
    case ZipCode: {
        QString text;
        return view(stored, column, text).toString();
    }
    default:
        return m_strings.at(stored.texts[column - Province]);
    }
}

QStringView ResultTableModel::cellView(int row, int column, QString& scratch) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= StoredColumnCount)
        return {};
    return view(m_rows.at(row), column, scratch);
}

QStringList ResultTableModel::row(int row) const
{
    QStringList cells;
    cells.reserve(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column)
        cells.append(cell(row, column));
    return cells;
}

QVector<int> ResultTableModel::textCounts(int column) const
{
    if (column < Province || column >= ColumnCount)
        return {};
    QVector<int> counts(m_strings.size(), 0);
    const qsizetype slot = column - Province;
    for (const Row& stored : m_rows)
        ++counts[stored.texts[slot]];
    return counts;
}

std::unique_ptr<ResultTableModel> ResultTableModel::snapshot() const
{
    auto copy = std::make_unique<ResultTableModel>();
    copy->m_rows = m_rows;
    copy->m_phones = m_phones;
    copy->m_strings = m_strings;
    copy->m_stringIndex = m_stringIndex;
    return copy;
}

void ResultTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void ResultTableModel::clear()
{
    beginResetModel();
    m_rows = {};
    m_phones = {};
    m_strings = {QString()};
    m_stringIndex = {};
    endResetModel();
}
