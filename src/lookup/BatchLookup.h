// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <memory>

class FailedRows;
class NumberListModel;
class NumberLookup;
class QTimer;
class ResultTableModel;

// Command8 and Timer5: walks the number list's model, one entry per step, and has each entry
// looked up; or, for "重新查询失败号码", the result table's failed rows, each answer replacing its
// row. It alone knows whether a run is on; the window shows the run from its signals.
// With a pace, Timer5 makes one step per tick; without one, steps run in slices as fast as
// answers come, and the window gets the event loop back between slices.
class BatchLookup final : public QObject {
    Q_OBJECT
public:
    BatchLookup(const NumberListModel& numbers, NumberLookup& lookup, QObject* parent = nullptr);

    bool BatchRunning() const { return m_running; }
    int BatchStep() const { return m_step; }

    // Milliseconds between steps; 0: as fast as answers come. For the next run.
    void setPace(int milliseconds);
    int pace() const { return m_pace; }

    // Click on Command8: start or stop a run.
    void clickCommand8();
    // cxsb "重新查询失败号码": a run over the rows of `results` whose lookup failed, each answer
    // replacing its row; Command8 stops it as any run. Refused while a run is on, or while a
    // file is being read into the list (`reading`), which would leave Command8 locked.
    void requeryFailed(ResultTableModel& results, bool reading);
    // Tick of Timer5: one step of the run.
    void tick();
    // The entry the list has selected, -1 for none: a run goes on from there.
    void setCurrentRow(int row) { m_current = row; }

    // "done / total", then the rate and, while the run goes on, the time left, once a run has
    // lasted a second.
    static QString progressFormat(qint64 done, qint64 total, qint64 elapsedMs, bool running = true);

    // This many lookups in a row without an answer end a run: the service is taken for dead.
    static constexpr int MaxSilentInARow = 5;

signals:
    void statusText(const QString& text);
    // A run has started or ended.
    void runningChanged(bool running);
    // The run has reached entry `row`: a paced run says so at each step, a fast one once a slice.
    void stepped(int row);
    // `done` of the run's `total` lookups have ended, `elapsedMs` after it started.
    void progressed(qsizetype done, qsizetype total, qint64 elapsedMs);
    // A run was refused: the user is told why in a box, an information box unless `warning`.
    void refused(const QString& text, bool warning = false);
    // A run stopped because the service does not answer: the user is warned.
    void stoppedForSilence(const QString& text);

private:
    enum class End { Done, Stopped, Silent, Cleared };

    // A run over the list, or over `again`.
    void start(std::shared_ptr<FailedRows> again = {});
    // The run ends; its status text goes to the status bar, unless a box is to come first.
    // Returns that text.
    QString finish(End end);
    QString endText(End end) const;
    int count() const;
    // One step: the next entry, or the end of the run when there is none.
    void step();
    // A fast run's work until its time is up or an answer is awaited.
    void slice();
    void scheduleSlice();
    void countFinishedLookup(int run, const QString& noAnswer, bool asked);
    // Too many lookups in a row got no answer: the run stops and the user is told why.
    void stopForSilence(const QString& reason);

    const NumberListModel& m_numbers;
    NumberLookup& m_lookup;
    QTimer* m_timer5;
    QTimer* m_sliceTimer;
    int m_pace = 1500;
    bool m_fast = false; // this run goes in slices
    bool m_inSlice = false;
    bool m_running = false;
    int m_run = 0; // counts runs, so a late answer of an ended run is told apart
    int m_step = -1;
    int m_current = -1; // the entry the run has reached, or the list's selection between runs
    qsizetype m_done = 0;
    qsizetype m_total = 0;
    int m_silentInARow = 0; // lookups of this run that got no answer since the last answer
    std::shared_ptr<FailedRows> m_again; // a requery's rows; none for a run over the list
    QMetaObject::Connection m_cleared;   // a requery's end when the table is cleared
    QElapsedTimer m_clock;
    QElapsedTimer m_shown; // when a fast run last showed where it is
};
