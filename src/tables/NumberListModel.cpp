// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberListModel.h"

int NumberListModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so only the invisible root reports rows, one per span in
    // m_entries.lines.
    return parent.isValid() ? 0 : int(m_entries.lines.size());
}

QVariant NumberListModel::data(const QModelIndex& index, int role) const
{
    // A row past the end, as from an index kept across a change, yields an empty variant instead
    // of reaching at() out of range.
    if (!index.isValid() || index.row() >= m_entries.lines.size())
        return {};
    const TextFile::LineSpan& line = m_entries.lines.at(index.row());
    // Laying out megabytes of text would freeze the window; the entry itself stays whole.
    constexpr qsizetype shownLength = 256;
    // Display shows at most 256 UTF-16 units: a 1,000-unit entry shows its first 256 followed by
    // an ellipsis, while Edit below returns all 1,000.
    if (role == Qt::DisplayRole)
        return line.length <= shownLength
                   ? m_entries.text.mid(line.start, line.length)
                   : m_entries.text.mid(line.start, shownLength) + QChar(0x2026);
    if (role == Qt::EditRole)
        return m_entries.text.mid(line.start, line.length);
    return {};
}

QStringList NumberListModel::entries() const
{
    QStringList all;
    // entries() copies each span out of the shared text; reserving first avoids regrowing the list
    // for large counts.
    all.reserve(m_entries.lines.size());
    for (const TextFile::LineSpan& line : m_entries.lines)
        all.append(m_entries.text.mid(line.start, line.length));
    return all;
}

QString NumberListModel::Entries::entry(int row) const
{
    if (row < 0 || row >= lines.size())
        return {};
    const TextFile::LineSpan& line = lines.at(row);
    return text.mid(line.start, line.length);
}

void NumberListModel::setLines(QString text, QList<TextFile::LineSpan> lines)
{
    // The reset brackets both moves, so views drop every index before text and spans change, and
    // never see spans of the old text applied to the new one.
    beginResetModel();
    m_entries.text = std::move(text);
    m_entries.lines = std::move(lines);
    endResetModel();
}

void NumberListModel::setEntries(const QStringList& entries)
{
    QString text;
    QList<TextFile::LineSpan> lines;
    lines.reserve(entries.size());
    for (const QString& entry : entries) {
        // Each span starts at the text's length so far, with no separator: entries "ab" and "c"
        // give spans {0,2} and {2,1} over "abc"; an empty entry is a span of length 0.
        lines.append({text.size(), entry.size()});
        text += entry;
    }
    setLines(std::move(text), std::move(lines));
}

void NumberListModel::append(const QString& entry)
{
    const int row = int(m_entries.lines.size());
    // The insert notification wraps both appends, so the new row's span and its text both exist
    // when views are told of the row.
    beginInsertRows({}, row, row);
    m_entries.lines.append({m_entries.text.size(), entry.size()});
    m_entries.text += entry;
    endInsertRows();
}

void NumberListModel::clear()
{
    // Clearing goes through setLines, so it is a full model reset like any other replacement.
    setLines({}, {});
}
