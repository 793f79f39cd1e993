// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberListBox.h"

#include "text/NumberFile.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

NumberListBox::NumberListBox(NumberListModel* model, QWidget* parent)
    : QListView(parent), m_model(model)
{
    setModel(m_model);
    setUniformItemSizes(true);
    // The view places every entry when the list is replaced; ten million at once froze the window
    // for a second, so it places them in slices between events.
    setLayoutMode(QListView::Batched);
    setBatchSize(50000);
    // Scrolling by entry makes every geometry update list each entry's position again.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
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
    // An entry the slices have not placed yet, while the first is placed, has nowhere to scroll
    // to: the rest is placed now.
    if (!visualRect(index).isValid() && visualRect(m_model->index(0)).isValid()) {
        setLayoutMode(QListView::SinglePass);
        doItemsLayout();
        setLayoutMode(QListView::Batched);
    }
    scrollTo(index);
    // The program selecting the selected entry again still raises the event.
    if (again)
        emit entrySelected(row);
}

// A new list is read from its first entry.
void NumberListBox::setEntries(const QStringList& entries)
{
    m_model->setEntries(entries);
    scrollToTop();
}

void NumberListBox::setLines(QString text, QList<TextFile::LineSpan> lines)
{
    m_model->setLines(std::move(text), std::move(lines));
    scrollToTop();
}

// The number just added is shown, however long the list.
void NumberListBox::append(const QString& entry)
{
    m_model->append(entry);
    scrollToBottom();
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
