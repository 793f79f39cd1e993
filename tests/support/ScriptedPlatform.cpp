// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// An empty queue is counted in misses and answered as Cancel; a queued nullopt is a scripted
// Cancel and is not counted.
std::optional<QString> takeFront(std::deque<std::optional<QString>>& queue, int& misses)
{
    if (queue.empty()) {
        ++misses;
        return std::nullopt;
    }
    const bool given = queue.front().has_value();
    const QString answer = queue.front().value_or(QString());
    queue.pop_front();
    return given ? std::optional<QString>(answer) : std::nullopt;
}

} // namespace

void ScriptedPlatform::notify(QWidget*, const QString& text, const QString& title, Icon icon)
{
    shown.append({QStringLiteral("notify"), text, title, icon, {}, {}, {}});
    // The hook runs after recording, so it sees the box in shown.
    if (whileBoxShown)
        whileBoxShown();
}

bool ScriptedPlatform::ask(QWidget*, const QString& text, const QString& title, Icon icon)
{
    shown.append({QStringLiteral("ask"), text, title, icon, {}, {}, {}});
    // Unscripted questions are answered No and counted.
    if (askAnswers.empty()) {
        ++unscripted;
        return false;
    }
    const bool yes = askAnswers.front();
    askAnswers.pop_front();
    return yes;
}

std::optional<QString> ScriptedPlatform::inputText(QWidget*, const QString& prompt,
                                                   const QString& title)
{
    // The prompt is recorded as the text, always with the Information icon.
    shown.append({QStringLiteral("input"), prompt, title, Icon::Information, {}, {}, {}});
    return takeFront(inputAnswers, unscripted);
}

std::optional<QString> ScriptedPlatform::askOpenFileName(QWidget*, const QString& title,
                                                         const QList<FileFilter>& filters,
                                                         const QString& proposed, int selected)
{
    // filters.value gives an empty filter when selected is out of range.
    shown.append({QStringLiteral("open"),
                  {},
                  title,
                  Icon::Information,
                  filters.value(selected),
                  filters,
                  proposed});
    return takeFront(fileAnswers, unscripted);
}

std::optional<QString> ScriptedPlatform::askSaveFileName(QWidget*, const QString& title,
                                                         const FileFilter& filter,
                                                         const QString& proposed)
{
    // A save dialog offers one filter, recorded as a one-item list too.
    shown.append(
        {QStringLiteral("save"), {}, title, Icon::Information, filter, {filter}, proposed});
    // Open, save and folder dialogs share one queue, so a test queues answers in the order the
    // dialogs appear.
    return takeFront(fileAnswers, unscripted);
}

std::optional<QString> ScriptedPlatform::askFolderName(QWidget*, const QString& title,
                                                       const QString& proposed)
{
    shown.append({QStringLiteral("folder"), {}, title, Icon::Information, {}, {}, proposed});
    return takeFront(fileAnswers, unscripted);
}

std::optional<int> ScriptedPlatform::chooseItem(QWidget*, const QString& title,
                                                const QString& prompt, const QStringList& items,
                                                int current)
{
    // proposed is the item at current, empty when current is out of range.
    shown.append({QStringLiteral("choose"),
                  prompt,
                  title,
                  Icon::Information,
                  {},
                  {},
                  items.value(current),
                  items});
    const std::optional<QString> answer = takeFront(itemAnswers, unscripted);
    if (!answer)
        return std::nullopt;
    // An answer the choice does not offer is a mistake in the test, counted as unscripted.
    if (!items.contains(*answer)) {
        ++unscripted;
        return std::nullopt;
    }
    // With duplicate items, the first one with that text is chosen.
    return int(items.indexOf(*answer));
}

void ScriptedPlatform::setClipboardText(const QString& text)
{
    // Each copy is appended, so the whole history of the clipboard stays.
    clipboard.append(text);
}

bool ScriptedPlatform::openUrl(const QUrl& url)
{
    // Recorded even when browserOpens is false.
    openedUrls.append(url);
    return browserOpens;
}

void ScriptedPlatform::quit()
{
    // Only counted; nothing quits.
    ++quitCount;
}

QString ScriptedPlatform::firstDialogFolder()
{
    const QString program = QCoreApplication::applicationDirPath();
    if (QFileInfo(program).isWritable())
        return program;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // With no documents folder, the home folder is used.
    return documents.isEmpty() ? QDir::homePath() : documents;
}

QStringList ScriptedPlatform::shownTexts() const
{
    QStringList texts;
    // Kinds with no text add an empty string, so entry i still matches shown[i].
    for (const Shown& s : shown)
        texts.append(s.text);
    return texts;
}
