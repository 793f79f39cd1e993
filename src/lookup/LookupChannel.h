// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The way a lookup reaches the service: over HTTP, or straight into the program's own service.
// The batch asks through it and does not care which it has.
class LookupChannel {
public:
    struct Answer {
        bool ok = false; // false: no answer came (the request failed or timed out)
        QByteArray body; // the service's JSON, whatever its status
        QString reason;  // without an answer: why, as the status bar and the warning say it
    };
    using Done = std::function<void(const Answer&)>;

    virtual ~LookupChannel() = default;

    // Asks about `number` with its `token`; `done` runs once on this thread, at once or later.
    virtual void ask(const QString& number, const QString& token, Done done) = 0;

    // Where the lookups go, as a warning about a silent service names it.
    virtual QString address() const { return {}; }

    // False while a lookup asked now would wait for the channel to be able to answer at all.
    virtual bool ready() const { return true; }
};
