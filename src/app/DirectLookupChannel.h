// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lookup/LookupChannel.h"

#include <QHash>
#include <QMetaObject>
#include <QString>
#include <future>
#include <memory>
#include <string_view>
#include <vector>

class EmbeddedService;
class LookupService;
class NumberData;

// Lookups straight into the program's own service, in-process: the same token check and the
// same answers as over HTTP, handed over typed, without the round trip and without JSON.
class DirectLookupChannel final : public LookupChannel {
public:
    // `loaded` becomes ready once the service's data has loaded, or failed to, on its thread.
    DirectLookupChannel(const LookupService& service, std::shared_future<void> loaded)
        : m_service(service), m_loaded(std::move(loaded))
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
    // The data's texts as QStrings, converted once per distinct text of the data, for one thread.
    class Texts {
    public:
        // Forgets the texts of any other data than `data`: a reload starts them afresh.
        void of(const std::shared_ptr<const NumberData>& data);
        QString text(std::string_view data);

    private:
        std::weak_ptr<const NumberData> m_of;
        QHash<std::pair<const char*, qsizetype>, QString> m_texts;
    };
    // The service's answer to `number` with `token`, its texts taken from `texts`.
    static Answer answer(const LookupService& service, const QString& number, const QString& token,
                         Texts& texts);

    struct Waiting {
        QString number;
        QString token;
        Done done;
    };

    const LookupService& m_service;
    Texts m_texts;
    std::shared_future<void> m_loaded;
    std::vector<Waiting> m_waiting;
    QMetaObject::Connection m_dataLoaded;
};
