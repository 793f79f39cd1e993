// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

// A timer on the GUI thread, every `intervalMs`; the longest gap between its ticks is the longest
// time the window did not answer.
class StallMeter {
public:
    explicit StallMeter(int intervalMs = 2)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longestNs = 0;
        m_clock.start();
        m_since.start();
        m_timer.start();
    }
    // The longest stall, in milliseconds.
    double stopMs()
    {
        tick(); // a stall that lasts until now counts too
        m_timer.stop();
        return m_longestNs / 1e6;
    }
    // When the longest stall ended, from start(): where in the work to look.
    qint64 longestEndMs() const { return m_longestEndMs; }

private:
    void tick()
    {
        const qint64 gap = m_clock.nsecsElapsed();
        m_clock.start();
        if (gap > m_longestNs) {
            m_longestNs = gap;
            m_longestEndMs = m_since.elapsed();
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_since;
    qint64 m_longestNs = 0;
    qint64 m_longestEndMs = 0;
};

// Runs the event loop until `done`.
template <typename Done> void waitFor(Done done, int slackMs = 50)
{
    while (!done())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, slackMs);
}
