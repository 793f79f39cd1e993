// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectLookupChannel.h"

#include "answers/LookupService.h"
#include "digest/LookupToken.h"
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

QString DirectLookupChannel::InProcess::text(std::string_view data)
{
    if (data.empty())
        return {};
    // The data holds a few thousand distinct texts, each answer points at some of them.
    const std::pair key(data.data(), qsizetype(data.size()));
    auto found = m_texts.constFind(key);
    if (found == m_texts.constEnd())
        found = m_texts.insert(key, QString::fromUtf8(data.data(), qsizetype(data.size())));
    return *found;
}

LookupChannel::Answer DirectLookupChannel::InProcess::answer(const QString& number,
                                                             const QString& token)
{
    const LookupToken::WireBytes tel(number);
    const LookupToken::WireBytes signature(token);
    const LookupService::PhoneAnswer reply = m_service.lookUpPhone(tel.view(), signature.view());
    LookupChannel::Fields fields;
    if (reply.status != 200) {
        fields.refused = true;
        return Reply{{}, fields};
    }
    if (m_textsOf.owner_before(reply.data) || reply.data.owner_before(m_textsOf) ||
        m_textsOf.expired()) {
        m_texts.clear();
        m_textsOf = reply.data;
    }
    const NumberData::Answer& place = reply.place;
    fields.province = text(place.province);
    fields.city = text(place.city);
    fields.cardType = text(place.carrier);
    fields.updateTime = place.updateTime;
    fields.areaCode = text(place.areaCode);
    fields.zipCode = text(place.zip);
    return Reply{{}, std::move(fields)};
}

std::unique_ptr<LookupChannel::Answerer> DirectLookupChannel::answerer() const
{
    if (!ready())
        return nullptr;
    return std::make_unique<InProcess>(m_service);
}
