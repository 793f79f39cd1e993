// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MainWindowFixture.h"
#include "PlaybackServer.h"

#include <chrono>

// A main window whose lookups go to a loopback playback server. The server is the first base,
// so it listens before the window is made; the window is left waiting for its update check, so
// a fixture can script the server before it calls ready().
struct PlaybackWindow : ServerFirst, MainWindowFixture {
    // `options` as given, looking up at the server unless they name another address.
    explicit PlaybackWindow(AppOptions options = {},
                            std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(15))
        : MainWindowFixture(lookingUpAt(std::move(options), server.baseUrl()), requestTimeLimit)
    {
    }

private:
    static AppOptions lookingUpAt(AppOptions options, const QUrl& server)
    {
        if (options.lookupUrl.isEmpty())
            options.lookupUrl = server;
        return options;
    }
};
