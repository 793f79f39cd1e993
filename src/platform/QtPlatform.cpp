// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtPlatform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Only Warning is mapped on its own; every other Icon value shows as Information.
QMessageBox::Icon boxIcon(Platform::Icon icon)
{
    return icon == Platform::Icon::Warning ? QMessageBox::Warning : QMessageBox::Information;
}

// Builds the "label (pattern)" form that QFileDialog reads its patterns from; for example, label
// "Text" with "*.txt" gives "Text (*.txt)". HideNameFilterDetails then shows only the label.
QString nameFilter(const Platform::FileFilter& filter)
{
    return filter.label + QStringLiteral(" (") + filter.pattern + QStringLiteral(")");
}

} // namespace

void QtPlatform::notify(QWidget* parent, const QString& text, const QString& title, Icon icon)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent);
    box.exec();
}

// Yes is the only answer that counts; closing the box any other way gives false.
bool QtPlatform::ask(QWidget* parent, const QString& text, const QString& title, Icon icon)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtPlatform::inputText(QWidget* parent, const QString& prompt,
                                             const QString& title)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
    // `ok` is false only on Cancel, so OK on an empty field still returns an empty, non-null text.
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtPlatform::askOpenFileName(QWidget* parent, const QString& title,
                                                   const QList<FileFilter>& filters,
                                                   const QString& proposed, int selected)
{
    QStringList names;
    for (const FileFilter& filter : filters)
        names.append(nameFilter(filter));
    // names.value() gives an empty string for an index out of range. Passing it as the selected
    // filter makes the dialog start on that entry.
    QString chosen = names.value(selected);
    const QString path =
        QFileDialog::getOpenFileName(parent, title, proposed, names.join(QStringLiteral(";;")),
                                     &chosen, QFileDialog::HideNameFilterDetails);
    // An empty path is how getOpenFileName reports Cancel.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtPlatform::askSaveFileName(QWidget* parent, const QString& title,
                                                   const FileFilter& filter,
                                                   const QString& proposed)
{
    // The single filter is the only one offered, so the user cannot switch to another extension.
    QFileDialog dialog(parent, title, proposed, nameFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // The dialog adds the extension itself, so its question about replacing a file names the
    // file that will be written.
    if (filter.addsSuffix && filter.pattern.startsWith(QLatin1String("*.")))
        dialog.setDefaultSuffix(filter.pattern.mid(2));
    // An accepted dialog with no file, or with an empty first file, is treated as Cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtPlatform::askFolderName(QWidget* parent, const QString& title,
                                                 const QString& proposed)
{
    // getExistingDirectory returns an empty string on Cancel.
    const QString path = QFileDialog::getExistingDirectory(parent, title, proposed);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<int> QtPlatform::chooseItem(QWidget* parent, const QString& title,
                                          const QString& prompt, const QStringList& items,
                                          int current)
{
    bool ok = false;
    const QString chosen = QInputDialog::getItem(parent, title, prompt, items, current, false, &ok);
    // The text returned is mapped back to an index. With duplicate items, indexOf gives the first
    // one: picking the third of {"A","B","A"} gives 0. Text not found among the items gives
    // nullopt.
    if (!ok || !items.contains(chosen))
        return std::nullopt;
    return int(items.indexOf(chosen));
}

void QtPlatform::setClipboardText(const QString& text)
{
    // The clipboard is cleared before the new text is set.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool QtPlatform::openUrl(const QUrl& url)
{
    // False when the desktop has no handler for the URL.
    return QDesktopServices::openUrl(url);
}

void QtPlatform::quit()
{
    // Asks the running event loop to return with code 0; the program ends once control gets back
    // to that loop.
    QCoreApplication::exit(0);
}
