// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchLookup.h"

#include "FailedRows.h"
#include "LookupChannel.h"
#include "NumberLookup.h"
#include "tables/NumberListModel.h"
#include "tables/ResultTableModel.h"

#include <QLocale>
#include <QTimer>
#include <cmath>

namespace {

// Work per slice: what is left of a 60 Hz frame goes to painting and to the user's input.
constexpr qint64 SliceMs = 8;
// A fast run shows its rows, its place in the list and its progress this often: drawing the
// window after every slice would cost a third of the run.
constexpr qint64 ShowEveryMs = 40;
// A requery shows its rows sooner once it holds this many: a row put back in place costs several
// times what an added one does, and a show's worth of them would hold up the window.
constexpr qsizetype ShowAgainEvery = 16384;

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
    // A requery stops here too, whatever the list holds.
    if (m_running) {
        finish(End::Stopped);
        return;
    }
    if (m_numbers.rowCount() == 0) {
        const QString refusal = QStringLiteral("请先导入手机号码后在进行批量查询!");
        emit statusText(refusal);
        emit refused(refusal);
        return;
    }
    start();
}

void BatchLookup::requeryFailed(ResultTableModel& results, bool reading)
{
    // The box first, then its words in the status bar once it is closed.
    const auto refuse = [this](const QString& text, bool warning) {
        emit refused(text, warning);
        emit statusText(text);
    };
    if (m_running)
        return refuse(QStringLiteral("批量查询进行中,请先停止查询再重新查询失败号码!"), true);
    if (reading)
        return refuse(QStringLiteral("正在读取号码文件,请等读取完成后再重新查询失败号码!"), true);
    auto again = std::make_shared<FailedRows>(results);
    if (again->size() == 0)
        return refuse(QStringLiteral("没有查询失败的号码!"), false);
    // A cleared table leaves no row to answer; a view that orders the table anew keeps them.
    m_cleared = connect(&results, &QAbstractItemModel::modelReset, this, [this, &results] {
        if (results.table().rowCount() == 0)
            finish(End::Cleared);
    });
    start(std::move(again));
}

int BatchLookup::count() const
{
    return m_again ? m_again->size() : m_numbers.rowCount();
}

void BatchLookup::start(std::shared_ptr<FailedRows> again)
{
    m_again = std::move(again);
    m_fast = m_pace == 0;
    if (!m_fast)
        m_timer5->start();
    m_running = true;
    ++m_run;
    m_done = 0;
    m_total = count();
    m_silentInARow = 0;
    // A run that ended on the last entry would end again at once: it starts over instead.
    if (!m_again && m_current >= m_total - 1)
        m_current = -1;
    m_clock.start();
    m_shown.invalidate();
    emit runningChanged(true);
    emit progressed(m_done, m_total, 0);
    emit statusText(m_again ? QStringLiteral("开始重新查询失败号码..")
                            : QStringLiteral("开始批量查询.."));
    // A fast run adds its rows within seconds: the table makes room for all of them at once.
    // A requery adds none.
    m_lookup.beginRun(m_run, m_fast && !m_again ? m_total : 0, m_again);
    m_lookup.setHoldRows(m_fast);
    // A fast run takes the entries from the first on, one after the other.
    if (m_fast)
        m_lookup.lookAhead(0);
    if (m_again) {
        // A requery starts at its first row, at once; the list's selection is not its place.
        step();
    } else if (m_current == -1) {
        // Without a selection the run starts on the first entry, at once.
        m_current = 0;
        emit stepped(m_current);
        m_lookup.lookUp(m_current);
    }
    if (m_running && m_fast)
        scheduleSlice();
}

QString BatchLookup::finish(End end)
{
    m_timer5->stop();
    m_sliceTimer->stop();
    m_running = false;
    m_step = -1;
    m_lookup.endRun();
    m_lookup.setHoldRows(false);
    if (m_fast && !m_again)
        emit stepped(m_current); // where the run got to, as a paced run shows it
    // The last count, without a time left: the run is over.
    emit progressed(m_done, m_total, m_clock.elapsed());
    // Told once the held answers have landed.
    const QString text = endText(end);
    disconnect(m_cleared);
    m_again.reset();
    emit runningChanged(false);
    if (end != End::Silent)
        emit statusText(text);
    return text;
}

QString BatchLookup::endText(End end) const
{
    if (!m_again) {
        switch (end) {
        case End::Done:
            return QStringLiteral("所有号码查询完毕..");
        case End::Stopped:
            return QStringLiteral("批量查询已停止..");
        case End::Silent:
            return QStringLiteral("查询服务器没有应答，批量查询已停止..");
        case End::Cleared:
            break;
        }
        return {};
    }
    const QString counts = QStringLiteral("重新查询 %1 个，查询成功 %2 个，仍然失败 %3 个..")
                               .arg(m_done)
                               .arg(m_again->placed())
                               .arg(m_again->failedAgain());
    switch (end) {
    case End::Done:
        return QStringLiteral("失败号码重新查询完毕：") + counts;
    case End::Stopped:
        return QStringLiteral("重新查询已停止：") + counts;
    case End::Silent:
        return QStringLiteral("查询服务器没有应答，重新查询已停止：") + counts;
    case End::Cleared:
        break;
    }
    return QStringLiteral("查询列表已清空，重新查询已停止..");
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
    if (m_again) {
        if (m_step + 1 >= m_again->size()) {
            finish(End::Done);
            return;
        }
        m_lookup.lookUp(++m_step);
        return;
    }
    const int count = m_numbers.rowCount();
    if (m_current + 1 >= count || m_step + 1 >= count) {
        finish(End::Done);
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
    const bool heldTooMany = m_again && m_lookup.heldRows() >= ShowAgainEvery;
    if (m_shown.isValid() && m_shown.elapsed() < ShowEveryMs && !m_lookup.busy() && !heldTooMany) {
        // Adding a row costs about half a step: added slice by slice, shown now and then.
        m_lookup.stage();
        scheduleSlice();
        return;
    }
    m_shown.start();
    m_lookup.flush();
    emit progressed(m_done, m_total, m_clock.elapsed());
    if (!m_again)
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
    const QString run = m_again ? QStringLiteral("重新查询") : QStringLiteral("批量查询");
    // The status twin follows the box, as every other notice's does.
    const QString status = finish(End::Silent);
    const QString text = QStringLiteral("连续 %1 个号码没有得到查询服务器的应答，%2已停止。\n"
                                        "服务器：%3\n原因：%4")
                             .arg(MaxSilentInARow)
                             .arg(run, address, reason);
    // The box is modal: it opens once the answer's handling has unwound, not inside it.
    QMetaObject::invokeMethod(
        this,
        [this, text, status] {
            emit stoppedForSilence(text);
            emit statusText(status);
        },
        Qt::QueuedConnection);
}
