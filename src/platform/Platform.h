// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

class QWidget;

// Everything that leaves the window's own controls: modal boxes and dialogs, the clipboard,
// the desktop and ending the program. The program uses QtPlatform; tests script their own.
class Platform {
public:
    enum class Icon { Information, Warning };

    struct FileFilter {
        QString label;   // what the dialog shows, e.g. 文本文件（TXT）
        QString pattern; // e.g. *.txt
    };

    virtual ~Platform() = default;

    // A modal box with one OK button.
    virtual void notify(QWidget* parent, const QString& text, const QString& title, Icon icon) = 0;
    // A modal Yes/No question with Yes as the default; true on Yes.
    virtual bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon) = 0;
    // std::nullopt on Cancel; an empty text when OK was pressed on an empty field.
    virtual std::optional<QString> inputText(QWidget* parent, const QString& prompt,
                                             const QString& title) = 0;
    // std::nullopt on Cancel. `proposed` is the folder, or a file in it, to start from; the
    // first of `filters` is the one the dialog starts with.
    virtual std::optional<QString> openFileName(QWidget* parent, const QString& title,
                                                const QList<FileFilter>& filters,
                                                const QString& proposed) = 0;
    virtual std::optional<QString> saveFileName(QWidget* parent, const QString& title,
                                                const FileFilter& filter,
                                                const QString& proposed) = 0;
    virtual void setClipboardText(const QString& text) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    // Ends the program at once; nothing is saved.
    virtual void quit() = 0;
};
