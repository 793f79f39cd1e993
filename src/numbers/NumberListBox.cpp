// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberListBox.h"

#include "text/NumberFile.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

NumberListBox::NumberListBox(QWidget* parent) : QListView(parent), m_model(new NumberListModel(this))
{
    setModel(m_model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    // Selected rows, not the current index: a view sets a current index on focus by itself.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                if (!selected.indexes().isEmpty())
                    emit entrySelected(selected.indexes().constFirst().row());
            });
}

int NumberListBox::count() const
{
    return m_model->rowCount();
}

QString NumberListBox::entry(int row) const
{
    return m_model->entry(row);
}

int NumberListBox::currentRow() const
{
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void NumberListBox::setCurrentRow(int row)
{
    if (row < 0 || row >= count()) {
        selectionModel()->clearSelection();
        return;
    }
    const bool again = row == currentRow();
    const QModelIndex index = m_model->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
    // The program selecting the selected entry again still raises the event.
    if (again)
        emit entrySelected(row);
}

void NumberListBox::setEntries(const QStringList& entries)
{
    m_model->setEntries(entries);
}

void NumberListBox::setLines(QString text, QList<TextFile::LineSpan> lines)
{
    m_model->setLines(std::move(text), std::move(lines));
}

void NumberListBox::append(const QString& entry)
{
    m_model->append(entry);
}

void NumberListBox::clear()
{
    m_model->clear();
}

void NumberListBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        emit rightPressed(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

QString NumberListBox::droppedTextFile(const QMimeData* mime) const
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QUrl url = mime->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    if (!NumberFile::isImportable(path))
        return {};
    if (!m_dropsAccepted)
        return {};
    return path;
}

void NumberListBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedTextFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void NumberListBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedTextFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void NumberListBox::dropEvent(QDropEvent* event)
{
    const QString path = droppedTextFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit textFileDropped(path);
}
