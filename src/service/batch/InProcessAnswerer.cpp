// SPDX-License-Identifier: GPL-3.0-or-later
#include "InProcessAnswerer.h"

#include "answers/LookupService.h"
#include "digest/LookupToken.h"

// Entries are keyed by the address and length of the bytes, not by their content, so two equal
// texts at different addresses become two entries. A key stays meaningful only while the data
// holding those bytes lives, which is why answer() clears the map whenever the reply comes from
// other data.
QString InProcessAnswerer::text(std::string_view data)
{
    // An empty view returns a null QString without touching the map, so no key is ever built from
    // an empty view's pointer.
    if (data.empty())
        return {};
    // The data holds a few thousand distinct texts, each answer points at some of them.
    const std::pair key(data.data(), qsizetype(data.size()));
    auto found = m_texts.constFind(key);
    if (found == m_texts.constEnd())
        found = m_texts.insert(key, QString::fromUtf8(data.data(), qsizetype(data.size())));
    return *found;
}

LookupChannel::Answer InProcessAnswerer::answer(const QString& number, const QString& token)
{
    const LookupToken::WireBytes tel(number);
    const LookupToken::WireBytes signature(token);
    const LookupService::PhoneAnswer reply = m_service.lookUpPhone(tel.view(), signature.view());
    LookupChannel::Fields fields;
    // Any status other than 200 gives an answer with only `refused` set and every text field
    // empty.
    if (reply.status != 200) {
        fields.refused = true;
        return LookupChannel::Reply{{}, fields};
    }
    // If neither owner_before holds, both pointers share one owner, so this is the same data as
    // before. Otherwise, or once that data is gone, the cached keys point at other bytes or at
    // freed ones, so the map is emptied before any lookup.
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
    return LookupChannel::Reply{{}, std::move(fields)};
}
