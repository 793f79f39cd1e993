// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Platform.h"

#include <QStringList>
#include <deque>
#include <functional>

// The platform for tests: records every box, dialog and desktop request, and answers from
// queues the test fills. An unscripted question is answered No / Cancel and recorded.
class ScriptedPlatform final : public Platform {
public:
    struct Shown {
        QString kind; // "notify", "ask", "input", "open", "save", "folder", "choose"
        QString text; // message or prompt
        QString title;
        Icon icon = Icon::Information;
        FileFilter filter;         // the one the dialog starts with
        QList<FileFilter> filters; // all an open dialog offers, in order
        QString proposed;
        QStringList items = {}; // what a choice offers, the one it starts at in `proposed`
    };

    std::deque<bool> askAnswers;
    std::deque<std::optional<QString>> inputAnswers;
    // Open, save and folder dialogs take their answers in turn from here.
    std::deque<std::optional<QString>> fileAnswers;
    // A choice is answered with the text of one of its items.
    std::deque<std::optional<QString>> itemAnswers;

    QList<Shown> shown;
    QList<QUrl> openedUrls;
    bool browserOpens = true; // false: as on a desktop with no browser
    QStringList clipboard;
    int quitCount = 0;
    int unscripted = 0;
    // Runs while a box is up, as the user sees the window behind it.
    std::function<void()> whileBoxShown;

    void notify(QWidget* parent, const QString& text, const QString& title, Icon icon) override;
    bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon) override;
    std::optional<QString> inputText(QWidget* parent, const QString& prompt,
                                     const QString& title) override;
    std::optional<int> chooseItem(QWidget* parent, const QString& title, const QString& prompt,
                                  const QStringList& items, int current) override;
    void setClipboardText(const QString& text) override;
    bool openUrl(const QUrl& url) override;
    void quit() override;

    // Texts of everything shown, in order, for a quick compare.
    QStringList shownTexts() const;
    // Where a run's first file dialog opens for the user running the test: the program's folder
    // if they may write there (a build tree), else their documents folder.
    static QString firstDialogFolder();

protected:
    // Recorded with the whole path the dialog would open at.
    std::optional<QString> askOpenFileName(QWidget* parent, const QString& title,
                                           const QList<FileFilter>& filters,
                                           const QString& proposed, int selected) override;
    std::optional<QString> askSaveFileName(QWidget* parent, const QString& title,
                                           const FileFilter& filter,
                                           const QString& proposed) override;
    std::optional<QString> askFolderName(QWidget* parent, const QString& title,
                                         const QString& proposed) override;
};
