// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform.h"

#include "Notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

std::optional<QString> Platform::openFileName(QWidget* parent, const QString& title,
                                              const QList<FileFilter>& filters,
                                              const QString& proposed)
{
    return remember(askOpenFileName(parent, title, filters, proposedPath(proposed)));
}

std::optional<QString> Platform::saveFileName(QWidget* parent, const QString& title,
                                              const FileFilter& filter, const QString& proposed)
{
    std::optional<QString> chosen = askSaveFileName(parent, title, filter, proposedPath(proposed));
    if (chosen)
        chosen = filter.withSuffix(*chosen);
    return remember(std::move(chosen));
}

QString Platform::dialogFolder() const
{
    const QString program = QCoreApplication::applicationDirPath();
    return dialogFolder(m_chosenFolder, program, QFileInfo(program).isWritable(),
                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString Platform::dialogFolder(const QString& chosen, const QString& programFolder,
                               bool programFolderWritable, const QString& documents)
{
    if (!chosen.isEmpty())
        return chosen;
    if (programFolderWritable)
        return programFolder;
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QString Platform::proposedPath(const QString& proposed) const
{
    if (QFileInfo(proposed).isAbsolute())
        return proposed;
    return proposed.isEmpty() ? dialogFolder() : QDir(dialogFolder()).filePath(proposed);
}

std::optional<QString> Platform::remember(std::optional<QString> chosen)
{
    if (chosen && !chosen->isEmpty())
        m_chosenFolder = QFileInfo(*chosen).absolutePath();
    return chosen;
}

bool Platform::openUrlOrWarn(QWidget* parent, const QUrl& url)
{
    if (openUrl(url))
        return true;
    notify(parent, QStringLiteral("无法打开网页，请在浏览器中访问：%1").arg(url.toDisplayString()),
           Notice::title(), Icon::Warning);
    return false;
}
