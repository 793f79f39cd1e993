// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/TextFile.h"

#include <QAbstractListModel>
#include <QStringList>

// The entries of the number list, in insertion order; duplicates and any text allowed.
class NumberListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // The entries as a value: a copy shares them until the list changes, so another thread
    // reads a copy while the list goes on.
    struct Entries {
        // All entries live in one text; a million entries are then one allocation, not a million.
        QString text;
        QList<TextFile::LineSpan> lines;

        int size() const { return int(lines.size()); }
        QString entry(int row) const;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QStringList entries() const;
    QString entry(int row) const { return m_entries.entry(row); }
    const Entries& snapshot() const { return m_entries; }
    // The entries are the given spans of `text`.
    void setLines(QString text, QList<TextFile::LineSpan> lines);
    void setEntries(const QStringList& entries);
    void append(const QString& entry);
    void clear();

private:
    Entries m_entries;
};
