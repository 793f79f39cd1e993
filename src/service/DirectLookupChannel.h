// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lookup/LookupChannel.h"

#include <future>

class LookupService;

// Lookups straight into the program's own service, in-process: the same token check and the
// same answers as over HTTP, without the round trip.
class DirectLookupChannel final : public LookupChannel {
public:
    // `loaded` becomes ready once the service's data has loaded, or failed to, on its thread.
    DirectLookupChannel(const LookupService& service, std::shared_future<void> loaded)
        : m_service(service), m_loaded(std::move(loaded))
    {
    }

    void ask(const QString& number, const QString& token, Done done) override;

private:
    const LookupService& m_service;
    std::shared_future<void> m_loaded;
};
