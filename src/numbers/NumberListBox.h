// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QListView>
#include <QStringList>

#include "tables/NumberListModel.h"
#include "text/TextFile.h"

// List1: a list box of numbers that holds a million entries without strain. One entry at a
// time is selected, and entrySelected fires for the user's selection and the program's alike,
// also when the program selects the entry that is already selected.
class NumberListBox final : public QListView {
    Q_OBJECT
public:
    // Shows `model`, which its owner keeps for as long as the view.
    explicit NumberListBox(NumberListModel* model, QWidget* parent = nullptr);

    int count() const;
    QString entry(int row) const;
    QStringList entries() const { return m_model->entries(); }
    const NumberListModel::Entries& snapshot() const { return m_model->snapshot(); }
    // The selected position, -1 when none is selected.
    int currentRow() const;
    void setCurrentRow(int row);

    void setEntries(const QStringList& entries);
    void setLines(QString text, QList<TextFile::LineSpan> lines);
    void append(const QString& entry);
    void clear();

    // Drops are taken only while accepted (the import command is usable).
    void setDropsAccepted(bool accepted) { m_dropsAccepted = accepted; }

signals:
    void entrySelected(int row);
    void rightPressed(const QPoint& globalPos);
    void textFileDropped(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString droppedTextFile(const QMimeData* mime) const;

    NumberListModel* m_model;
    bool m_dropsAccepted = true;
};
