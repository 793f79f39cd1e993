// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchLookup.h"

#include "LookupChannel.h"
#include "NumberLookup.h"
#include "numbers/NumberListBox.h"
#include "platform/Platform.h"

#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>

namespace {

const QString startCaption = QStringLiteral("开始查询");
const QString stopCaption = QStringLiteral("停止查询");

// Work per slice: what is left of a 60 Hz frame goes to painting and to the user's input.
constexpr qint64 SliceMs = 8;

QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds / 60 % 60);
}

} // namespace

BatchLookup::BatchLookup(Controls controls, NumberLookup& lookup, Platform& platform,
                         QObject* parent)
    : QObject(parent), m_c(controls), m_lookup(lookup), m_platform(platform),
      m_sliceTimer(new QTimer(this))
{
    m_c.progress->setFormat(QStringLiteral("%v / %m"));
    m_c.progress->hide();
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &BatchLookup::slice);
    connect(&m_lookup, &NumberLookup::finished, this, &BatchLookup::countFinishedLookup);
}

void BatchLookup::setPace(int milliseconds)
{
    m_pace = std::max(0, milliseconds);
    if (m_pace > 0)
        m_c.timer5->setInterval(m_pace);
}

void BatchLookup::clickCommand8()
{
    if (m_c.list->count() == 0) {
        const QString refusal = QStringLiteral("请先导入手机号码后在进行批量查询!");
        emit statusText(refusal);
        m_platform.notify(m_c.command8->window(), refusal, QStringLiteral("提示"),
                          Platform::Icon::Information);
        return;
    }
    if (m_running)
        end(QStringLiteral("批量查询已停止.."));
    else
        start();
}

void BatchLookup::start()
{
    m_fast = m_pace == 0;
    m_c.command8->setText(stopCaption);
    setLocked(true);
    if (!m_fast)
        m_c.timer5->start();
    m_running = true;
    ++m_run;
    m_done = 0;
    m_silentInARow = 0;
    m_clock.start();
    m_c.progress->setFormat(QStringLiteral("%v / %m"));
    m_c.progress->setRange(0, m_c.list->count());
    m_c.progress->setValue(0);
    m_c.progress->show();
    emit statusText(QStringLiteral("开始批量查询.."));
    m_lookup.beginRun(m_run);
    m_lookup.setHoldRows(m_fast);
    if (m_c.list->currentRow() == -1)
        m_c.list->setCurrentRow(0);
    m_current = m_c.list->currentRow();
    if (m_fast)
        scheduleSlice();
}

void BatchLookup::end(const QString& message)
{
    m_c.command8->setText(startCaption);
    m_c.timer5->stop();
    m_sliceTimer->stop();
    m_running = false;
    m_step = -1;
    m_lookup.endRun();
    m_lookup.setHoldRows(false);
    if (m_fast)
        m_c.list->setCurrentRow(m_current); // where the run got to, as a paced run shows it
    setLocked(false);
    m_c.progress->hide();
    emit statusText(message);
}

void BatchLookup::tick()
{
    if (!m_running || m_fast)
        return;
    // One lookup at a time: while an answer is awaited the pace waits for it.
    if (m_lookup.busy())
        return;
    step();
}

void BatchLookup::step()
{
    const int count = m_c.list->count();
    const int current = m_fast ? m_current : m_c.list->currentRow();
    if (current + 1 >= count || m_step + 1 >= count) {
        end(QStringLiteral("所有号码查询完毕.."));
        return;
    }
    ++m_step;
    select(m_step);
}

void BatchLookup::select(int row)
{
    if (!m_fast)
        return m_c.list->setCurrentRow(row);
    // The list is moved once per slice; the lookup is asked here, as the selection would.
    m_current = row;
    m_lookup.onEntrySelected(row);
}

void BatchLookup::slice()
{
    if (!m_running || !m_fast)
        return;
    m_inSlice = true;
    QElapsedTimer clock;
    clock.start();
    while (m_running && !m_lookup.busy() && clock.elapsed() < SliceMs)
        step();
    m_inSlice = false;
    if (!m_running)
        return;
    m_lookup.flush();
    showProgress();
    m_c.list->setCurrentRow(m_current); // the same entry the lookup just had: not asked again
    // An answer still out starts the next slice when it comes.
    if (!m_lookup.busy())
        scheduleSlice();
}

void BatchLookup::scheduleSlice()
{
    if (!m_sliceTimer->isActive())
        m_sliceTimer->start();
}

void BatchLookup::showProgress()
{
    m_c.progress->setFormat(progressFormat(m_done, m_c.progress->maximum(), m_clock.elapsed()));
    m_c.progress->setValue(m_done);
    // A screen reader reads the value alone; the rate and the time left go in the description.
    m_c.progress->setAccessibleDescription(m_c.progress->text());
}

QString BatchLookup::progressFormat(qint64 done, qint64 total, qint64 elapsedMs)
{
    const QString count = QStringLiteral("%v / %m");
    if (elapsedMs < 1000 || done == 0)
        return count;
    const double rate = done * 1000.0 / double(elapsedMs);
    const QLocale grouped(QLocale::English);
    const QString rateText =
        rate < 10 ? grouped.toString(rate, 'f', 1) : grouped.toString(qint64(std::llround(rate)));
    // Whole seconds rounded up, in integers: through a floating rate an exact count can gain one.
    const qint64 left =
        (std::max<qint64>(0, total - done) * elapsedMs + done * 1000 - 1) / (done * 1000);
    return QStringLiteral("%1 · %2 个/秒 · 剩余 %3").arg(count, rateText, durationText(left));
}

void BatchLookup::setLocked(bool locked)
{
    m_c.command6->setEnabled(!locked);
    m_c.command2->setEnabled(!locked);
    m_c.list->setEnabled(!locked);
}

void BatchLookup::countFinishedLookup(int run, const QString& noAnswer)
{
    // An answer that was still out when its run ended does not count in the next one.
    if (!m_running || run != m_run)
        return;
    m_done = std::min(m_done + 1, m_c.progress->maximum());
    m_silentInARow = noAnswer.isEmpty() ? 0 : m_silentInARow + 1;
    if (m_silentInARow >= MaxSilentInARow)
        return stopForSilence(noAnswer);
    if (!m_fast)
        return showProgress();
    // An answer that came later than its slice lets the run go on.
    if (!m_inSlice)
        scheduleSlice();
}

void BatchLookup::stopForSilence(const QString& reason)
{
    // A million numbers against a dead service would otherwise give a million failed rows.
    const QString address = m_lookup.channel().address();
    end(QStringLiteral("查询服务器没有应答，批量查询已停止.."));
    const QString text = QStringLiteral("连续 %1 个号码没有得到查询服务器的应答，批量查询已停止。\n"
                                        "服务器：%2\n原因：%3")
                             .arg(MaxSilentInARow)
                             .arg(address, reason);
    // The box is modal: it opens once the answer's handling has unwound, not inside it.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            m_platform.notify(m_c.command8->window(), text, QStringLiteral("提示"),
                              Platform::Icon::Warning);
        },
        Qt::QueuedConnection);
}
