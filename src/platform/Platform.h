// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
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
        // A name typed without an extension gets the pattern's; the dialog then asks about
        // replacing the file of that full name.
        bool addsSuffix = false;

        // `path` as the save goes on with it: with the pattern's extension when this filter adds
        // it and the file name has none. A folder stays as chosen, so the save refuses it.
        QString withSuffix(const QString& path) const
        {
            const qsizetype slash = path.lastIndexOf(u'/');
            if (!addsSuffix || path.indexOf(u'.', slash + 1) >= 0 ||
                !pattern.startsWith(QLatin1String("*.")) || QFileInfo(path).isDir())
                return path;
            return path + pattern.mid(1);
        }
    };

    virtual ~Platform() = default;

    // A modal box with one OK button.
    virtual void notify(QWidget* parent, const QString& text, const QString& title, Icon icon) = 0;
    // A modal Yes/No question with Yes as the default; true on Yes.
    virtual bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon) = 0;
    // std::nullopt on Cancel; an empty text when OK was pressed on an empty field.
    virtual std::optional<QString> inputText(QWidget* parent, const QString& prompt,
                                             const QString& title) = 0;
    // Open and save dialogs remember their folders apart: files are read from one place and
    // results written to another.
    enum class Dialog { Open, Save };

    // std::nullopt on Cancel. `proposed` is a file name, put in dialogFolder(), or a path; the
    // folder of the file chosen is where the next open dialog opens.
    // The dialog starts with the filter at `selected` of `filters`.
    std::optional<QString> openFileName(QWidget* parent, const QString& title,
                                        const QList<FileFilter>& filters, const QString& proposed,
                                        int selected = 0);
    // The file chosen carries the filter's extension when it adds one (FileFilter::withSuffix).
    std::optional<QString> saveFileName(QWidget* parent, const QString& title,
                                        const FileFilter& filter, const QString& proposed);
    // A folder to write files into, or std::nullopt on Cancel. It opens where the save dialog
    // opens, and the folder chosen is where the next save dialog opens.
    std::optional<QString> saveFolderName(QWidget* parent, const QString& title);
    // One of `items`, by its index, starting at `current`; std::nullopt on Cancel.
    virtual std::optional<int> chooseItem(QWidget* parent, const QString& title,
                                          const QString& prompt, const QStringList& items,
                                          int current) = 0;
    // Where a dialog of `kind` opens: the folder last chosen in one of its kind, else the
    // program's folder when the user may write there (not after an install to /usr), else the
    // documents folder.
    QString dialogFolder(Dialog kind) const;
    static QString dialogFolder(const QString& chosen, const QString& programFolder,
                                bool programFolderWritable, const QString& documents);
    virtual void setClipboardText(const QString& text) = 0;
    // False when no browser took it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Opens `url`; when nothing can, a warning gives the address, so the user can open it.
    bool openUrlOrWarn(QWidget* parent, const QUrl& url);
    // Ends the program at once; nothing is saved.
    virtual void quit() = 0;

protected:
    // The dialogs themselves; `proposed` is a whole path.
    virtual std::optional<QString> askOpenFileName(QWidget* parent, const QString& title,
                                                   const QList<FileFilter>& filters,
                                                   const QString& proposed, int selected) = 0;
    virtual std::optional<QString> askSaveFileName(QWidget* parent, const QString& title,
                                                   const FileFilter& filter,
                                                   const QString& proposed) = 0;
    virtual std::optional<QString> askFolderName(QWidget* parent, const QString& title,
                                                 const QString& proposed) = 0;

private:
    QString proposedPath(Dialog kind, const QString& proposed) const;
    std::optional<QString> remember(Dialog kind, std::optional<QString> chosen);

    QString m_openFolder;
    QString m_saveFolder;
};
