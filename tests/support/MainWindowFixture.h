// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Controls.h"
#include "ScriptedPlatform.h"
#include "app/Form1.h"
#include "app/StatusBar.h"
#include "numbers/ResultTableView.h"

#include <QAction>
#include <QTest>
#include <QTimer>
#include <memory>

// A real main window on a scripted platform, found by its controls' names.
struct MainWindowFixture {
    ScriptedPlatform platform;
    std::unique_ptr<Form1> window;

    enum class UpdateCheck { Off, Runs };

    // With the update check off, Timer2 is stopped at once and `ready()` ends the waiting state.
    explicit MainWindowFixture(AppOptions options = {},
                               std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(15),
                               UpdateCheck check = UpdateCheck::Off)
        : window(std::make_unique<Form1>(platform, std::move(options), requestTimeLimit))
    {
        if (check == UpdateCheck::Off)
            find<QTimer>(QStringLiteral("Timer2"))->stop();
        window->show();
    }

    // The window as after a passed update check.
    void ready() const { window->init(); }

    template <typename T> T* find(const QString& name) const
    {
        return findControl<T>(window.get(), name);
    }

    QAction* action(const QString& name) const { return find<QAction>(name); }

    ResultTableModel* results() const { return find<ResultTableView>("ListView1")->results(); }

    QString status(int panel = StatusBar::MessagePanel) const
    {
        return find<StatusBar>(QStringLiteral("s1"))->panelText(panel);
    }
};
