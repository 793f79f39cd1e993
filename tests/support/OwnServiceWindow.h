// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScriptedPlatform.h"
#include "app/AppOptions.h"
#include "app/DirectLookupChannel.h"
#include "app/Form1.h"
#include "data/NumberDataFiles.h"
#include "service/EmbeddedService.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <memory>

// The program's main window on a scripted platform, looking numbers up in its own service
// in-process as a user's copy does, and ready as after a passed update check.
struct OwnServiceWindow {
    EmbeddedService embedded{NumberDataFiles::defaultDirectory()};
    QUrl base = embedded.start();
    std::unique_ptr<DirectLookupChannel> direct = DirectLookupChannel::into(embedded);
    ScriptedPlatform platform;
    std::unique_ptr<Form1> window;

    OwnServiceWindow()
    {
        if (!started())
            return;
        AppOptions options;
        options.lookupUrl = base;
        options.versionUrl = base;
        window = std::make_unique<Form1>(platform, options);
        window->useDirectLookup(*direct);
        window->show();
        // Ready at once; the update check itself would call init again.
        window->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        window->init();
        QApplication::processEvents();
    }

    // False when the program's own service did not start: there is no window then.
    bool started() const { return !base.isEmpty() && direct; }
};
