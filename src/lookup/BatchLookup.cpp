// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchLookup.h"

#include "LookupChannel.h"
#include "NumberLookup.h"
#include "tables/NumberListModel.h"

#include <QLocale>
#include <QTimer>
#include <cmath>

namespace {

// Work per slice: what is left of a 60 Hz frame goes to painting and to the user's input.
constexpr qint64 SliceMs = 8;
// A fast run shows its rows, its place in the list and its progress this often: drawing the
// window after every slice would cost a third of the run.
constexpr qint64 ShowEveryMs = 40;

QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds / 60 % 60);
}

} // namespace

BatchLookup::BatchLookup(const NumberListModel& numbers, NumberLookup& lookup, QObject* parent)
    : QObject(parent), m_numbers(numbers), m_lookup(lookup), m_timer5(new QTimer(this)),
      m_sliceTimer(new QTimer(this))
{
    m_timer5->setObjectName(QStringLiteral("Timer5"));
    m_timer5->setInterval(m_pace);
    m_timer5->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 75 ms early or late
    connect(m_timer5, &QTimer::timeout, this, &BatchLookup::tick);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &BatchLookup::slice);
    connect(&m_lookup, &NumberLookup::finished, this, &BatchLookup::countFinishedLookup);
    // A new list has nothing selected.
    connect(&m_numbers, &QAbstractItemModel::modelReset, this, [this] { m_current = -1; });
}

void BatchLookup::setPace(int milliseconds)
{
    m_pace = std::max(0, milliseconds);
    if (m_pace > 0)
        m_timer5->setInterval(m_pace);
}

void BatchLookup::clickCommand8()
{
    if (m_numbers.rowCount() == 0) {
        const QString refusal = QStringLiteral("请先导入手机号码后在进行批量查询!");
        emit statusText(refusal);
        emit refused(refusal);
        return;
    }
    if (m_running)
        finish(QStringLiteral("批量查询已停止.."));
    else
        start();
}

void BatchLookup::start()
{
    m_fast = m_pace == 0;
    if (!m_fast)
        m_timer5->start();
    m_running = true;
    ++m_run;
    m_done = 0;
    m_total = m_numbers.rowCount();
    m_silentInARow = 0;
    // A run that ended on the last entry would end again at once: it starts over instead.
    if (m_current >= m_total - 1)
        m_current = -1;
    m_clock.start();
    m_shown.invalidate();
    emit runningChanged(true);
    emit progressed(m_done, m_total, 0);
    emit statusText(QStringLiteral("开始批量查询.."));
    // A fast run adds its rows within seconds: the table makes room for all of them at once.
    m_lookup.beginRun(m_run, m_fast ? m_total : 0);
    m_lookup.setHoldRows(m_fast);
    // A fast run takes the entries from the first on, one after the other.
    if (m_fast)
        m_lookup.lookAhead(0);
    // Without a selection the run starts on the first entry, at once.
    if (m_current == -1) {
        m_current = 0;
        emit stepped(m_current);
        m_lookup.lookUp(m_current);
    }
    if (m_fast)
        scheduleSlice();
}

void BatchLookup::finish(const QString& message)
{
    m_timer5->stop();
    m_sliceTimer->stop();
    m_running = false;
    m_step = -1;
    m_lookup.endRun();
    m_lookup.setHoldRows(false);
    if (m_fast)
        emit stepped(m_current); // where the run got to, as a paced run shows it
    // The last count, without a time left: the run is over.
    emit progressed(m_done, m_total, m_clock.elapsed());
    emit runningChanged(false);
    if (!message.isEmpty())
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
    const int count = m_numbers.rowCount();
    if (m_current + 1 >= count || m_step + 1 >= count) {
        finish(QStringLiteral("所有号码查询完毕.."));
        return;
    }
    ++m_step;
    m_current = m_step;
    // A fast run moves the list once per slice.
    if (!m_fast)
        emit stepped(m_current);
    m_lookup.lookUp(m_current);
}

void BatchLookup::slice()
{
    if (!m_running || !m_fast)
        return;
    m_inSlice = true;
    QElapsedTimer clock;
    clock.start();
    // The clock is read every few steps: a step takes about a microsecond.
    for (int steps = 0; m_running && !m_lookup.busy(); ++steps) {
        if (steps % 16 == 0 && clock.elapsed() >= SliceMs)
            break;
        step();
    }
    m_inSlice = false;
    if (!m_running)
        return;
    if (m_shown.isValid() && m_shown.elapsed() < ShowEveryMs && !m_lookup.busy()) {
        // Adding a row costs about half a step: added slice by slice, shown now and then.
        m_lookup.stage();
        scheduleSlice();
        return;
    }
    m_shown.start();
    m_lookup.flush();
    emit progressed(m_done, m_total, m_clock.elapsed());
    emit stepped(m_current);
    // An answer still out starts the next slice when it comes.
    if (!m_lookup.busy())
        scheduleSlice();
}

void BatchLookup::scheduleSlice()
{
    if (!m_sliceTimer->isActive())
        m_sliceTimer->start();
}

QString BatchLookup::progressFormat(qint64 done, qint64 total, qint64 elapsedMs, bool running)
{
    const QString count = QStringLiteral("%v / %m");
    if (elapsedMs < 1000 || done == 0)
        return count;
    const double rate = done * 1000.0 / double(elapsedMs);
    const QLocale grouped(QLocale::English);
    const QString rateText =
        rate < 10 ? grouped.toString(rate, 'f', 1) : grouped.toString(qint64(std::llround(rate)));
    if (!running)
        return QStringLiteral("%1 · %2 个/秒").arg(count, rateText);
    // Whole seconds rounded up, in integers: through a floating rate an exact count can gain one.
    const qint64 left =
        (std::max<qint64>(0, total - done) * elapsedMs + done * 1000 - 1) / (done * 1000);
    return QStringLiteral("%1 · %2 个/秒 · 剩余 %3").arg(count, rateText, durationText(left));
}

void BatchLookup::countFinishedLookup(int run, const QString& noAnswer, bool asked)
{
    // An answer that was still out when its run ended does not count in the next one.
    if (!m_running || run != m_run)
        return;
    m_done = std::min(m_done + 1, m_total);
    // An entry that was never sent says nothing of the service: it neither counts nor resets.
    if (asked)
        m_silentInARow = noAnswer.isEmpty() ? 0 : m_silentInARow + 1;
    if (m_silentInARow >= MaxSilentInARow)
        return stopForSilence(noAnswer);
    if (!m_fast) {
        emit progressed(m_done, m_total, m_clock.elapsed());
        return;
    }
    // An answer that came later than its slice lets the run go on.
    if (!m_inSlice)
        scheduleSlice();
}

void BatchLookup::stopForSilence(const QString& reason)
{
    // A million numbers against a dead service would otherwise give a million failed rows.
    const QString address = m_lookup.channel().address();
    // The status twin follows the box, as every other notice's does.
    finish(QString());
    const QString text = QStringLiteral("连续 %1 个号码没有得到查询服务器的应答，批量查询已停止。\n"
                                        "服务器：%2\n原因：%3")
                             .arg(MaxSilentInARow)
                             .arg(address, reason);
    // The box is modal: it opens once the answer's handling has unwound, not inside it.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            emit stoppedForSilence(text);
            emit statusText(QStringLiteral("查询服务器没有应答，批量查询已停止.."));
        },
        Qt::QueuedConnection);
}
