// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform.h"

#include "Notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

// Clamps `selected` into the filter list before the dialog sees it: with 3 filters a `selected` of
// 7 becomes 2, and with none `std::max(0, -1)` makes the range 0..0, so 0. The path chosen then
// goes through remember(), which sets where the next open dialog starts.
std::optional<QString> Platform::openFileName(QWidget* parent, const QString& title,
                                              const QList<FileFilter>& filters,
                                              const QString& proposed, int selected)
{
    return remember(Dialog::Open,
                    askOpenFileName(parent, title, filters, proposedPath(Dialog::Open, proposed),
                                    std::clamp(selected, 0, std::max(0, int(filters.size()) - 1))));
}

std::optional<QString> Platform::saveFileName(QWidget* parent, const QString& title,
                                              const FileFilter& filter, const QString& proposed)
{
    // The suffix is added before remember() runs, so the next save dialog opens in the folder of
    // the name the save will actually use.
    std::optional<QString> chosen =
        askSaveFileName(parent, title, filter, proposedPath(Dialog::Save, proposed));
    if (chosen)
        chosen = filter.withSuffix(*chosen);
    return remember(Dialog::Save, std::move(chosen));
}

std::optional<QString> Platform::saveFolderName(QWidget* parent, const QString& title)
{
    std::optional<QString> chosen = askFolderName(parent, title, dialogFolder(Dialog::Save));
    // This keeps the chosen folder itself (absoluteFilePath), not its parent as remember() does,
    // so the next save dialog opens inside it. An empty answer leaves the old folder in place.
    if (chosen && !chosen->isEmpty())
        m_saveFolder = QFileInfo(*chosen).absoluteFilePath();
    return chosen;
}

QString Platform::dialogFolder(Dialog kind) const
{
    const QString program = QCoreApplication::applicationDirPath();
    return dialogFolder(kind == Dialog::Open ? m_openFolder : m_saveFolder, program,
                        QFileInfo(program).isWritable(),
                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

// The fallbacks in order: the folder last chosen, then the program's folder when writable, then
// documents, then home. For example, with nothing chosen, a read-only program folder and no
// documents location, the result is QDir::homePath().
QString Platform::dialogFolder(const QString& chosen, const QString& programFolder,
                               bool programFolderWritable, const QString& documents)
{
    if (!chosen.isEmpty())
        return chosen;
    if (programFolderWritable)
        return programFolder;
    return documents.isEmpty() ? QDir::homePath() : documents;
}

// An absolute `proposed` is kept as it is. Otherwise it is joined to the dialog's folder: with
// "out.csv" and "/home/u/Documents" the result is "/home/u/Documents/out.csv", and an empty name
// gives just the folder.
QString Platform::proposedPath(Dialog kind, const QString& proposed) const
{
    if (QFileInfo(proposed).isAbsolute())
        return proposed;
    const QString folder = dialogFolder(kind);
    return proposed.isEmpty() ? folder : QDir(folder).filePath(proposed);
}

// Stores the parent folder of the file chosen. Cancel or an empty path changes nothing, and
// `chosen` is passed back unchanged either way.
std::optional<QString> Platform::remember(Dialog kind, std::optional<QString> chosen)
{
    if (chosen && !chosen->isEmpty())
        (kind == Dialog::Open ? m_openFolder : m_saveFolder) = QFileInfo(*chosen).absolutePath();
    return chosen;
}

bool Platform::openUrlOrWarn(QWidget* parent, const QUrl& url)
{
    if (openUrl(url))
        return true;
    // The warning text carries the URL's display form, so the user can copy it into a browser.
    notify(parent, QStringLiteral("无法打开网页，请在浏览器中访问：%1").arg(url.toDisplayString()),
           Notice::title(), Icon::Warning);
    return false;
}
