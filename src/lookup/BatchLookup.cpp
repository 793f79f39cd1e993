#include "BatchLookup.h"

#include "NumberLookup.h"
#include "numbers/NumberListBox.h"
#include "platform/Platform.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

const QString startCaption = QStringLiteral("开始查询");
const QString stopCaption = QStringLiteral("停止查询");

} // namespace

BatchLookup::BatchLookup(Controls controls, NumberLookup& lookup, Platform& platform,
                         QObject* parent)
    : QObject(parent), m_c(controls), m_lookup(lookup), m_platform(platform)
{
    m_c.progress->setFormat(QStringLiteral("%v / %m"));
    m_c.progress->hide();
    connect(&m_lookup, &NumberLookup::finished, this, &BatchLookup::countFinishedLookup);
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
    m_c.command8->setText(stopCaption);
    setLocked(true);
    m_c.timer5->start();
    m_running = true;
    ++m_run;
    m_done = 0;
    m_c.progress->setRange(0, m_c.list->count());
    m_c.progress->setValue(0);
    m_c.progress->show();
    emit statusText(QStringLiteral("开始批量查询.."));
    m_lookup.beginRun(m_run);
    if (m_c.list->currentRow() == -1)
        m_c.list->setCurrentRow(0);
}

void BatchLookup::end(const QString& message)
{
    m_c.command8->setText(startCaption);
    m_c.timer5->stop();
    m_running = false;
    m_step = -1;
    m_lookup.endRun();
    setLocked(false);
    m_c.progress->hide();
    emit statusText(message);
}

void BatchLookup::tick()
{
    if (!m_running)
        return;
    // One lookup at a time: while an answer is awaited the pace waits for it.
    if (m_lookup.busy())
        return;
    if (m_c.list->currentRow() + 1 >= m_c.list->count() || m_step + 1 >= m_c.list->count()) {
        end(QStringLiteral("所有号码查询完毕.."));
        return;
    }
    ++m_step;
    m_c.list->setCurrentRow(m_step);
}

void BatchLookup::setLocked(bool locked)
{
    m_c.command6->setEnabled(!locked);
    m_c.command2->setEnabled(!locked);
    m_c.list->setEnabled(!locked);
}

void BatchLookup::countFinishedLookup(int run)
{
    // An answer that was still out when its run ended does not count in the next one.
    if (!m_running || run != m_run)
        return;
    m_done = std::min(m_done + 1, m_c.progress->maximum());
    m_c.progress->setValue(m_done);
}
