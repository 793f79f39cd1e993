// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectLookupChannel.h"

#include "LookupService.h"

#include <chrono>

void DirectLookupChannel::ask(const QString& number, const QString& token, Done done)
{
    // The data takes a few dozen milliseconds after start-up, or as long as a slow disk or a
    // pipe for an overrides file makes it: the window must not wait for it.
    if (!ready() || !m_waiting.empty()) {
        m_waiting.push_back({number, token, std::move(done)});
        return;
    }
    answer(number, token, done);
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
        answer(next.number, next.token, next.done);
    }
}

void DirectLookupChannel::answer(const QString& number, const QString& token,
                                 const Done& done) const
{
    const LookupService::Reply reply =
        m_service.checkPhone(number.toStdString(), token.toStdString());
    done({true, QByteArray::fromStdString(reply.body), {}});
}
