// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/TextFile.h"

#include <QAbstractListModel>
#include <QStringList>

// The entries of the number list, in insertion order; duplicates and any text allowed.
class NumberListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QStringList entries() const;
    QString entry(int row) const;
    // The entries are the given spans of `text`.
    void setLines(QString text, QList<TextFile::LineSpan> lines);
    void setEntries(const QStringList& entries);
    void append(const QString& entry);
    void clear();

private:
    // All entries live in one text; a million entries are then one allocation, not a million.
    QString m_text;
    QList<TextFile::LineSpan> m_lines;
};
