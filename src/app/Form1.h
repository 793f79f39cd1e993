#pragma once

#include "AppOptions.h"

#include <QMainWindow>

class NumberList;
class NumberListBox;
class Platform;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class ResultTableView;
class StatusBar;

// The main window: builds and places the controls, wires them to the commands, and asks
// before the program ends.
class Form1 final : public QMainWindow {
    Q_OBJECT
public:
    Form1(Platform& platform, AppOptions options, QWidget* parent = nullptr);
    ~Form1() override;

    // Ends the waiting state of start-up: the notice goes and the three buttons work.
    void init();

    bool BatchRunning() const { return m_batchRunning; }
    int BatchStep() const { return m_batchStep; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void placeControls();
    void applySkin();
    void onTimer2();

    Platform& m_platform;
    AppOptions m_options;

    QWidget* m_client = nullptr;
    NumberListBox* List1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Command6 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command8 = nullptr;
    QGroupBox* Frame2 = nullptr;
    ResultTableView* ListView1 = nullptr;
    QFrame* Picture1 = nullptr;
    QLabel* Label6 = nullptr;
    StatusBar* s1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer5 = nullptr;
    QMenu* menu = nullptr;
    QMenu* qklb = nullptr;

    NumberList* m_numberList = nullptr;

    bool m_batchRunning = false;
    int m_batchStep = -1;
};
