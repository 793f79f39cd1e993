// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectLookupChannel.h"

#include "service/EmbeddedService.h"
#include "service/LookupService.h"
#include "text/ShortBytes.h"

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
    done(answer(m_service, number, token, m_texts));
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
        next.done(answer(m_service, next.number, next.token, m_texts));
    }
}

void DirectLookupChannel::Texts::of(const std::shared_ptr<const NumberData>& data)
{
    if (m_of.owner_before(data) || data.owner_before(m_of) || m_of.expired()) {
        m_texts.clear();
        m_of = data;
    }
}

QString DirectLookupChannel::Texts::text(std::string_view data)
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

LookupChannel::Answer DirectLookupChannel::answer(const LookupService& service,
                                                  const QString& number, const QString& token,
                                                  Texts& texts)
{
    const auto utf8 = [](QStringView text) { return text.toUtf8(); };
    const ShortBytes tel(number, utf8);
    const ShortBytes signature(token, utf8);
    const LookupService::PhoneAnswer reply =
        service.lookUpPhone(tel.stdView(), signature.stdView());
    LookupChannel::Fields fields;
    if (reply.status != 200) {
        fields.refused = true;
        return Reply{{}, fields};
    }
    texts.of(reply.data);
    const NumberData::Answer& place = reply.place;
    fields.province = texts.text(place.province);
    fields.city = texts.text(place.city);
    fields.cardType = texts.text(place.carrier);
    fields.updateTime = place.updateTime;
    fields.areaCode = texts.text(place.areaCode);
    fields.zipCode = texts.text(place.zip);
    return Reply{{}, std::move(fields)};
}

std::unique_ptr<LookupChannel::Answerer> DirectLookupChannel::answerer() const
{
    class InProcess final : public Answerer {
    public:
        explicit InProcess(const LookupService& service) : m_service(service) {}
        Answer answer(const QString& number, const QString& token) override
        {
            return DirectLookupChannel::answer(m_service, number, token, m_texts);
        }

    private:
        const LookupService& m_service;
        Texts m_texts;
    };
    if (!ready())
        return nullptr;
    return std::make_unique<InProcess>(m_service);
}
