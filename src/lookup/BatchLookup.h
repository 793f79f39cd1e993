#pragma once

#include <QObject>

class NumberListBox;
class NumberLookup;
class Platform;
class QProgressBar;
class QPushButton;
class QTimer;
class StatusBar;

// Command8 and Timer5: walks the whole number list, one entry per tick, by moving the
// list's selection; the selection event does the lookup.
class BatchLookup final : public QObject {
    Q_OBJECT
public:
    struct Controls {
        NumberListBox* list;
        QPushButton* command8;
        QPushButton* command2;
        QPushButton* command6;
        QTimer* timer5;
        StatusBar* status;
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

private:
    void start();
    void stop();
    void finish();
    void setLocked(bool locked);
    void countFinishedLookup();

    Controls m_c;
    NumberLookup& m_lookup;
    Platform& m_platform;
    bool m_running = false;
    int m_step = -1;
    int m_done = 0;
};
