// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform.h"

// The Platform used when the program runs, built on modal Qt widgets. Each override blocks in its
// dialog's exec() until the user answers.
class QtPlatform final : public Platform {
public:
    void notify(QWidget* parent, const QString& text, const QString& title, Icon icon) override;
    bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon) override;
    std::optional<QString> inputText(QWidget* parent, const QString& prompt,
                                     const QString& title) override;
    std::optional<int> chooseItem(QWidget* parent, const QString& title, const QString& prompt,
                                  const QStringList& items, int current) override;
    void setClipboardText(const QString& text) override;
    bool openUrl(const QUrl& url) override;
    void quit() override;

protected:
    // These dialog hooks are reached through Platform's openFileName, saveFileName and
    // saveFolderName. Those pass in a whole path and, afterwards, record the folder the user
    // chose.
    std::optional<QString> askOpenFileName(QWidget* parent, const QString& title,
                                           const QList<FileFilter>& filters,
                                           const QString& proposed, int selected) override;
    std::optional<QString> askSaveFileName(QWidget* parent, const QString& title,
                                           const FileFilter& filter,
                                           const QString& proposed) override;
    std::optional<QString> askFolderName(QWidget* parent, const QString& title,
                                         const QString& proposed) override;
};
