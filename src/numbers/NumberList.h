// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include "platform/Notice.h"
#include "text/TextFile.h"

class NumberListBox;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

// The commands that change the number list: import, add, clear, and its pop-up menu.
class NumberList final : public QObject {
    Q_OBJECT
public:
    NumberList(NumberListBox* list, QLabel* countLabel, QPushButton* importButton, QMenu* popup,
               Platform& platform, QObject* parent = nullptr);

    // Command2 "导入号码": choose a file, then importFile.
    void importNumbers();
    // The import after its dialog, also taken by a dropped file: a text file gives its lines, a
    // spreadsheet (.xlsx) or CSV file its column of numbers. The file is read on another
    // thread; the import command waits meanwhile and the list changes once the whole file is in.
    void importFile(const QString& path);
    // Command6 "添加号码".
    void addNumber();
    // qk "清空列表".
    void clearList();
    // qccf "去除重复号码": entries that repeat an earlier one go, compared as a lookup reads
    // them; not while a batch walks the list or a file is being read into it.
    void removeDuplicates();
    // Numbers handed over from `from` (the generator): they replace the list, unless a batch
    // walks it or a file is being read into it.
    void takeNumbers(const QStringList& numbers, QWidget* from);

    bool isReading() const { return m_reading; }

signals:
    void statusText(const QString& text);
    // A file is being read into the list: what would change the list or walk it waits.
    void readingChanged(bool reading);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeFile(TextFile::ReadResult file);
    // The status bar says how many of the list's entries repeat an earlier one, once counted.
    void countRepeats();
    void showCount();

    NumberListBox* m_list;
    QLabel* m_countLabel;
    QPushButton* m_importButton;
    QMenu* m_popup;
    Platform& m_platform;
    Notice m_notice;
    QString m_lastFileName; // the dialog proposes the file chosen the time before
    bool m_reading = false;
};
