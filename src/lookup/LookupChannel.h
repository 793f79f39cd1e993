// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The way a lookup reaches the service: over HTTP, or straight into the program's own service.
// The batch asks through it and does not care which it has.
class LookupChannel {
public:
    // What the program's own service answered, member for member as its JSON would say it.
    struct Fields {
        bool refused = false; // the request was refused: "prov" is null, nothing else is set
        QString province;     // empty: the number is not placed
        QString city;
        QString cardType;
        qint64 updateTime = 0; // seconds since 1970
        QString areaCode;      // empty where unknown, as where the JSON leaves it out
        QString zipCode;
    };
    struct Reply {
        QByteArray body; // the service's JSON, whatever its status
        // In place of `body`: the program's own service hands its answer over typed.
        std::optional<Fields> fields = {};
    };
    // What the service said, or why no answer came (the request failed or timed out), as the
    // status bar and the warning say it.
    using Answer = Expected<Reply, QString>;
    using Done = std::function<void(const Answer&)>;

    virtual ~LookupChannel() = default;

    // Asks about `number` with its `token`; `done` runs once on this thread, at once or later.
    virtual void ask(const QString& number, const QString& token, Done done) = 0;

    // Where the lookups go, as a warning about a silent service names it.
    virtual QString address() const { return {}; }

    // False while a lookup asked now would wait for the channel to be able to answer at all.
    virtual bool ready() const { return true; }

    // Answers at once on the one thread that holds it: what the channel would hand `done`.
    class Answerer {
    public:
        virtual ~Answerer() = default;
        virtual Answer answer(const QString& number, const QString& token) = 0;
    };
    // An answerer for some other thread, so that a fast run can have its answers made ahead on
    // another core; null where answers must be awaited, or while the channel is not ready.
    virtual std::unique_ptr<Answerer> answerer() const { return nullptr; }
};
