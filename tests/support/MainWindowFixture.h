#pragma once

#include "ScriptedPlatform.h"
#include "app/Form1.h"
#include "app/StatusBar.h"

#include <QAction>
#include <QTest>
#include <memory>

// A real main window on a scripted platform, found by its controls' names.
struct MainWindowFixture {
    ScriptedPlatform platform;
    std::unique_ptr<Form1> window;

    explicit MainWindowFixture(AppOptions options = {},
                               std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(15))
        : window(std::make_unique<Form1>(platform, std::move(options), requestTimeLimit))
    {
        window->show();
    }

    template <typename T> T* find(const QString& name) const
    {
        T* child = window->findChild<T*>(name);
        if (!child)
            qFatal("no control named %s", qPrintable(name));
        return child;
    }

    QAction* action(const QString& name) const { return find<QAction>(name); }

    QString status(int panel = StatusBar::MessagePanel) const
    {
        return find<StatusBar>(QStringLiteral("s1"))->panelText(panel);
    }
};
