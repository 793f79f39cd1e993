// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AppOptions.h"

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <memory>

class BatchLookup;
class Form2;
class ResultCommands;
class UpdateCheck;
class HttpClient;
class HttpLookupChannel;
class LookupChannel;
class NumberList;
class NumberLookup;
class QNetworkAccessManager;
class NumberListBox;
class NumberListModel;
class Platform;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class ResultTableModel;
class ResultTableView;
class StatusBar;

// The main window: builds and places the controls, wires them to the commands, and asks
// before the program ends.
class Form1 final : public QMainWindow {
    Q_OBJECT
public:
    // `requestTimeLimit` bounds every HTTP request; only tests make it shorter.
    Form1(Platform& platform, AppOptions options,
          std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(15));
    ~Form1() override;

    // Ends the waiting state of start-up: the notice goes and the three buttons work.
    void init();

    bool BatchRunning() const;
    int BatchStep() const;
    BatchLookup* batch() const { return m_batch; }

    // The program's own service, reachable in-process: a batch without a pace looks its
    // numbers up there directly instead of over HTTP. Without --pace, batches then run
    // as fast as answers come.
    void useDirectLookup(LookupChannel& channel);

signals:
    // init has run: the window is ready for use.
    void ready();
    // The window has drawn its first whole frame.
    void firstFrameDrawn();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void placeControls();
    void applySkin();
    void onTimer2();
    void showRunning(bool running);
    void showProgress(qsizetype done, qsizetype total, qint64 elapsedMs);
    void showSplitExporting(bool exporting);
    void showSplitProgress(qsizetype done, qsizetype total);
    void openGenerator();
    void openSummary();

    Platform& m_platform;
    AppOptions m_options;

    // The list's entries and the lookups' rows; the views show them, the features change them.
    NumberListModel* m_numbers = nullptr;
    ResultTableModel* m_results = nullptr;

    QWidget* m_client = nullptr;
    NumberListBox* List1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Command6 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command8 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* Filter1 = nullptr; // narrows the result table to the rows holding its text
    ResultTableView* ListView1 = nullptr;
    QFrame* Picture1 = nullptr;
    QLabel* Label6 = nullptr;
    StatusBar* s1 = nullptr;
    QTimer* Timer2 = nullptr;
    QMenu* menu = nullptr;
    QMenu* qklb = nullptr;
    // The result table's pop-up items; the constructor wires them to the result commands.
    QAction* cpp = nullptr;
    QAction* ycxxx = nullptr;
    QAction* dcqb = nullptr;
    QAction* dcexcel = nullptr;
    QAction* dccsv = nullptr;
    QAction* dcsf = nullptr;
    QAction* dccs = nullptr;
    QAction* dcyys = nullptr;
    QAction* cll = nullptr;
    QAction* tjhz = nullptr;
    QAction* cxsb = nullptr;

    QNetworkAccessManager* m_network = nullptr;
    HttpClient* m_http = nullptr;
    std::unique_ptr<HttpLookupChannel> m_httpLookup;
    NumberList* m_numberList = nullptr;
    NumberLookup* m_lookup = nullptr;
    BatchLookup* m_batch = nullptr;
    ResultCommands* m_resultCommands = nullptr;
    UpdateCheck* m_updateCheck = nullptr;
    QPointer<Form2> m_generator;
    QPointer<QWidget> m_summary; // from the summary module
    bool m_drawn = false;
    bool m_splitExporting = false; // a split export is being written
};
