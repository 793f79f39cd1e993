#pragma once

#include <QObject>

class NumberListBox;
class NumberLookup;
class Platform;
class QProgressBar;
class QPushButton;
class QTimer;

// Command8 and Timer5: walks the whole number list, one entry per tick, by moving the
// list's selection; the selection event does the lookup. It alone knows whether a run is on.
class BatchLookup final : public QObject {
    Q_OBJECT
public:
    struct Controls {
        NumberListBox* list;
        QPushButton* command8;
        QPushButton* command2;
        QPushButton* command6;
        QTimer* timer5;
        QProgressBar* progress;
    };

    BatchLookup(Controls controls, NumberLookup& lookup, Platform& platform,
                QObject* parent = nullptr);

    bool BatchRunning() const { return m_running; }
    int BatchStep() const { return m_step; }

    // Click on Command8: start or stop a run.
    void clickCommand8();
    // Tick of Timer5: one step of the run.
    void tick();

signals:
    void statusText(const QString& text);

private:
    void start();
    // Stopped or done: the run ends with `message` in the status bar.
    void end(const QString& message);
    void setLocked(bool locked);
    void countFinishedLookup(int run);

    Controls m_c;
    NumberLookup& m_lookup;
    Platform& m_platform;
    bool m_running = false;
    int m_run = 0; // counts runs, so a late answer of an ended run is told apart
    int m_step = -1;
    int m_done = 0;
};
