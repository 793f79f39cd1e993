// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberList.h"

#include "NumberListBox.h"
#include "platform/Notice.h"
#include "platform/Platform.h"
#include "text/DuplicateNumbers.h"
#include "text/MobileNumber.h"
#include "text/NumberFile.h"
#include "text/Numeric.h"
#include "text/TextFile.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

const QString batchRunning = QStringLiteral("批量查询进行中,请先停止查询再导入号码!");
const QString fileReading = QStringLiteral("正在读取号码文件,请等读取完成后再试!");

// Which entries the list holds: changed by any add, import, hand-over, clear or removal.
struct ListIdentity {
    const QChar* text;
    qsizetype textSize;
    const TextFile::LineSpan* lines;
    qsizetype count;
    bool operator==(const ListIdentity&) const = default;
};

ListIdentity identityOf(const NumberListModel::Entries& entries)
{
    return {entries.text.constData(), entries.text.size(), entries.lines.constData(),
            entries.lines.size()};
}

} // namespace

NumberList::NumberList(NumberListBox* list, QLabel* countLabel, QPushButton* importButton,
                       QMenu* popup, Platform& platform, QObject* parent)
    : QObject(parent), m_list(list), m_countLabel(countLabel), m_importButton(importButton),
      m_popup(popup), m_platform(platform),
      m_notice(platform, [this](const QString& text) { emit statusText(text); })
{
    // The pop-up empties the list: not while a file is being read into it.
    connect(m_list, &NumberListBox::rightPressed, this, [this](const QPoint& pos) {
        if (!m_reading)
            m_popup->popup(pos);
    });
    // The label follows the list whatever changed it: an add, an import, a hand-over, a clear.
    for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_list->model(), changed, this, &NumberList::showCount);
    connect(m_list->model(), &QAbstractItemModel::modelReset, this, &NumberList::showCount);
    connect(m_list, &NumberListBox::textFileDropped, this, &NumberList::importFile);
    // A drop imports, so the list takes drops exactly while the import command is usable.
    m_list->setDropsAccepted(m_importButton->isEnabled());
    m_importButton->installEventFilter(this);
}

bool NumberList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_importButton && event->type() == QEvent::EnabledChange)
        m_list->setDropsAccepted(m_importButton->isEnabled());
    return QObject::eventFilter(watched, event);
}

void NumberList::importNumbers()
{
    const QList<Platform::FileFilter> filters = {
        {QStringLiteral("文本文件（TXT）"), QStringLiteral("*.txt")},
        {QStringLiteral("电子表格"), QStringLiteral("*.xlsx")},
        {QStringLiteral("CSV 文件"), QStringLiteral("*.csv")}};
    // The next import is likely of the kind of the last: the dialog starts with its filter.
    const QString lastKind = QStringLiteral("*.") + QFileInfo(m_lastFileName).suffix().toLower();
    const auto last =
        std::find_if(filters.cbegin(), filters.cend(),
                     [&](const Platform::FileFilter& f) { return f.pattern == lastKind; });
    const auto path = m_platform.openFileName(
        m_list->window(), QStringLiteral("请选择手机号码文件"), filters, m_lastFileName,
        last == filters.cend() ? 0 : int(last - filters.cbegin()));
    if (!path)
        return;
    m_lastFileName = QFileInfo(*path).fileName();
    importFile(*path);
}

void NumberList::importFile(const QString& path)
{
    // A batch that ended meanwhile enables the command again; one read at a time still.
    if (m_reading)
        return;
    m_reading = true;
    m_importButton->setEnabled(false);
    emit readingChanged(true);
    emit statusText(QStringLiteral("正在读取号码文件.."));
    // A watcher, not QFuture::then(this, …): Qt 6.4 checks `this` on the worker's thread, and a
    // window closed at that moment would be posted to after it is gone.
    auto* watcher = new QFutureWatcher<TextFile::ReadResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_reading = false;
        takeFile(watcher->result());
        emit readingChanged(false);
    });
    watcher->setFuture(QtConcurrent::run([path] {
        TextFile::ReadResult read = NumberFile::read(path);
        // Empty lines are no entries; a million of them are dropped here, not on the GUI thread.
        if (read)
            read->lines.removeIf([](const TextFile::LineSpan& line) { return line.length == 0; });
        return read;
    }));
}

void NumberList::takeFile(TextFile::ReadResult file)
{
    // A batch started while the file was read walks the list: it stays, and keeps the command.
    if (!m_list->isEnabled()) {
        m_notice.echoed(m_list->window(), batchRunning, Platform::Icon::Warning);
        return;
    }
    m_importButton->setEnabled(true);
    // The whole file is read before the list is touched: a file that fails leaves it as it was.
    if (!file) {
        m_notice.finished(m_list->window(),
                          QStringLiteral("号码列表加载失败：%1!").arg(file.reason()),
                          Platform::Icon::Warning);
        return;
    }

    m_list->setLines(std::move(file->text), std::move(file->lines));
    emit statusText(QStringLiteral("号码列表加载成功!"));
    countRepeats();
}

void NumberList::countRepeats()
{
    // Counting a million entries takes about half as long as reading them: the list does not
    // wait for it. The count is told once it is in, if the list is still the one counted and
    // nothing has walked or replaced it meanwhile. Repeats are told, not removed: "去除重复号码"
    // removes them when the user wants it.
    const NumberListModel::Entries entries = m_list->snapshot();
    const ListIdentity counted = identityOf(entries);
    auto* watcher = new QFutureWatcher<qsizetype>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, counted] {
        watcher->deleteLater();
        const qsizetype repeats = watcher->result();
        if (repeats > 0 && identityOf(m_list->snapshot()) == counted && m_list->isEnabled() &&
            !m_reading)
            emit statusText(QStringLiteral("号码列表加载成功，其中有 %1 个重复号码!").arg(repeats));
    });
    watcher->setFuture(QtConcurrent::run(
        [entries] { return DuplicateNumbers::count(entries.text, entries.lines); }));
}

void NumberList::addNumber()
{
    const QString prompt = QStringLiteral("请输入您要查询的手机号码");
    const auto typed = m_platform.inputText(m_list->window(), prompt, prompt);
    if (!typed) {
        emit statusText(QStringLiteral("您已取消查询!"));
        return;
    }
    const QString& number = *typed;
    if (number.isEmpty()) {
        emit statusText(QStringLiteral("请输入手机号码!"));
        return;
    }
    // A number as people write it ("+86 138 0013 8000") is taken as typed and looked up as
    // its 11 digits; so is any 11-character numeric text, as it always was.
    const bool elevenNumeric = number.size() == 11 && Numeric::isNumeric(number);
    if (!elevenNumeric && !MobileNumber::digits(number)) {
        if (MobileNumber::onlyNumberSigns(number)) {
            emit statusText(QStringLiteral("手机号码位数不正确!"));
            return;
        }
        const QString refusal = QStringLiteral("您输入的内容错误!手机号为纯数字!");
        m_notice.echoed(m_list->window(), refusal, Platform::Icon::Warning);
        return;
    }
    m_list->append(number);
    // A refusal of an earlier try must not stay in the status bar.
    emit statusText(QStringLiteral("号码添加成功!"));
}

void NumberList::clearList()
{
    if (m_platform.ask(m_list->window(), QStringLiteral("确定清空列表吗"), Notice::title(),
                       Platform::Icon::Information))
        m_list->clear();
}

void NumberList::removeDuplicates()
{
    // A batch walks the list by position: removing entries would make it skip some.
    if (!m_list->isEnabled()) {
        m_notice.echoed(m_list->window(),
                        QStringLiteral("批量查询进行中,请先停止查询再去除重复号码!"),
                        Platform::Icon::Warning);
        return;
    }
    // The file being read replaces the list when it lands.
    if (m_reading) {
        m_notice.echoed(m_list->window(), fileReading, Platform::Icon::Warning);
        return;
    }
    const NumberListModel::Entries& entries = m_list->snapshot();
    DuplicateNumbers::Kept kept = DuplicateNumbers::firstOfEach(entries.text, entries.lines);
    if (kept.removed == 0) {
        emit statusText(QStringLiteral("号码列表中没有重复号码.."));
        return;
    }
    // The entries keep their text; only the list of lines is new.
    m_list->setLines(entries.text, std::move(kept.lines));
    emit statusText(QStringLiteral("已去除 %1 个重复号码..").arg(kept.removed));
}

void NumberList::takeNumbers(const QStringList& numbers, QWidget* from)
{
    // A running batch walks the list; swapping it underneath would mix two lists.
    if (!m_list->isEnabled()) {
        m_notice.box(from, batchRunning, Platform::Icon::Warning);
        return;
    }
    // The file being read would replace them when it lands.
    if (m_reading) {
        m_notice.box(from, fileReading, Platform::Icon::Warning);
        return;
    }
    // A list of a million imported numbers must not go for a thousand generated ones unasked.
    if (const int count = m_list->count();
        count > 0 &&
        !m_platform.ask(from,
                        QStringLiteral("号码列表中已有 %1 个号码，是否替换为生成的 %2 个号码?")
                            .arg(count)
                            .arg(numbers.size()),
                        Notice::title(), Platform::Icon::Information))
        return;
    m_list->setEntries(numbers);
}

void NumberList::showCount()
{
    m_countLabel->setText(QStringLiteral("查询数量：%1个号码").arg(m_list->count()));
}
