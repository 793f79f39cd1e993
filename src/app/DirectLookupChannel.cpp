// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectLookupChannel.h"

#include "service/EmbeddedService.h"

#include <chrono>

DirectLookupChannel::~DirectLookupChannel()
{
    QObject::disconnect(m_dataLoaded);
}

std::unique_ptr<DirectLookupChannel> DirectLookupChannel::into(EmbeddedService& embedded)
{
    if (!embedded.service())
        return {};
    auto channel = std::make_unique<DirectLookupChannel>(*embedded.service(), embedded.loaded());
    channel->m_dataLoaded =
        QObject::connect(&embedded, &EmbeddedService::dataLoaded,
                         [channel = channel.get()] { channel->answerWaiting(); });
    return channel;
}

void DirectLookupChannel::ask(const QString& number, const QString& token, Done done)
{
    // The data takes a few dozen milliseconds after start-up, or as long as a slow disk or a
    // pipe for an overrides file makes it: the window must not wait for it.
    if (!ready() || !m_waiting.empty()) {
        m_waiting.push_back({number, token, std::move(done)});
        return;
    }
    done(m_own.answer(number, token));
}

bool DirectLookupChannel::ready() const
{
    return m_loaded.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void DirectLookupChannel::answerWaiting()
{
    // A lookup answered here may ask the next one, which must queue behind the rest.
    while (!m_waiting.empty()) {
        const Waiting next = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        next.done(m_own.answer(next.number, next.token));
    }
}

std::unique_ptr<LookupChannel::Answerer> DirectLookupChannel::answerer() const
{
    if (!ready())
        return nullptr;
    return std::make_unique<InProcessAnswerer>(m_service);
}
