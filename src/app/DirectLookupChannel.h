// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "batch/InProcessAnswerer.h"
#include "lookup/LookupChannel.h"

#include <QMetaObject>
#include <QString>
#include <future>
#include <memory>
#include <vector>

class EmbeddedService;
class LookupService;

// Lookups straight into the program's own service, in-process: the same token check and the
// same answers as over HTTP, handed over typed, without the round trip and without JSON.
class DirectLookupChannel final : public LookupChannel {
public:
    // `loaded` becomes ready once the service's data has loaded, or failed to, on its thread.
    DirectLookupChannel(const LookupService& service, std::shared_future<void> loaded)
        : m_service(service), m_own(service), m_loaded(std::move(loaded))
    {
    }
    ~DirectLookupChannel() override;

    // Into the program's own service once started, answering what waited when its data is
    // loaded; null when it did not start.
    static std::unique_ptr<DirectLookupChannel> into(EmbeddedService& embedded);

    // Before the data has loaded the lookup waits, without blocking the caller's thread.
    void ask(const QString& number, const QString& token, Done done) override;
    bool ready() const override;
    std::unique_ptr<Answerer> answerer() const override;

    // On the asking thread, once the data has loaded: the lookups asked meanwhile are answered.
    void answerWaiting();

private:
    struct Waiting {
        QString number;
        QString token;
        Done done;
    };

    const LookupService& m_service;
    InProcessAnswerer m_own; // this thread's
    std::shared_future<void> m_loaded;
    std::vector<Waiting> m_waiting;
    QMetaObject::Connection m_dataLoaded;
};
