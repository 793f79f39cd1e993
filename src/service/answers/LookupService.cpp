// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookupService.h"

#include "data/NumberData.h"
#include "digest/LookupToken.h"

#include <algorithm>
#include <cstdio>

// The data holds plain Chinese text, but the settings and the lists sent come from users.
void appendJsonString(std::string& out, std::string_view text)
{
    // Only the double quote, the backslash and bytes below 0x20 are escaped; every byte from 0x80
    // up is copied unchanged, so multibyte text passes through as given.
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string jsonString(std::string_view text)
{
    std::string out;
    appendJsonString(out, text);
    return out;
}

namespace {

LookupService::Reply refusal(int code, std::string_view message)
{
    // A refusal still carries info.prov, as null, so a client that reads that member finds it in
    // every answer.
    return {code, "{\"code\":" + std::to_string(code) + ",\"msg\":" + jsonString(message) +
                      ",\"info\":{\"prov\":null}}"};
}

bool isPhoneNumber(std::string_view tel)
{
    // Exactly 11 ASCII digits. A leading plus sign, spaces or a country code make the input fail.
    return tel.size() == 11 &&
           std::all_of(tel.begin(), tel.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

LookupService::LookupService(std::shared_ptr<const NumberData> data, ServiceSettings settings)
    : m_data(std::move(data)), m_settings(std::move(settings))
{
}

LookupService::PhoneAnswer LookupService::lookUpPhone(std::string_view tel,
                                                      std::string_view token) const
{
    // The checks run in this order: shape, then token, then data. A malformed number gets 400
    // whatever its token. A missing data set is reported only after the token passes.
    if (!isPhoneNumber(tel))
        return {400, "tel must be 11 digits", {}, {}};
    // 11 ASCII digits are their own GBK byte form.
    if (!LookupToken::check(tel, token))
        return {403, "token does not match", {}, {}};
    // One copy of the pointer per lookup: a reload meanwhile cannot pull the data from under it.
    std::shared_ptr<const NumberData> data = m_data.load();
    if (!data)
        return {503, "number data not loaded", {}, {}};
    const NumberData::Answer place = data->lookup(tel);
    // The pointer moves into the answer, so the texts in place stay valid for as long as the
    // answer is held.
    return {200, {}, place, std::move(data)};
}

LookupService::Reply LookupService::checkPhoneReply(const PhoneAnswer& answer)
{
    if (answer.status != 200)
        return refusal(answer.status, answer.refusal);
    const NumberData::Answer& place = answer.place;
    // Written in place into room for the whole answer: one allocation per lookup.
    std::string body;
    body.reserve(160);
    body += "{\"code\":200,\"info\":{\"prov\":";
    appendJsonString(body, place.province);
    body += ",\"city\":";
    appendJsonString(body, place.city);
    body += ",\"ptype\":";
    appendJsonString(body, place.carrier);
    body += ",\"update_time\":";
    // The update time goes out as a bare JSON number, unquoted. Unlike the other members, it is
    // not passed through appendJsonString.
    body += std::to_string(place.updateTime);
    // Left out where unknown: older clients read only the members they know.
    if (!place.areaCode.empty()) {
        body += ",\"areacode\":";
        appendJsonString(body, place.areaCode);
    }
    if (!place.zip.empty()) {
        body += ",\"zip\":";
        appendJsonString(body, place.zip);
    }
    body += "}}";
    return {200, std::move(body)};
}

LookupService::Reply LookupService::softVersion(const std::string& sn) const
{
    // Any other sn still gets status 200, with result 0, and is not treated as a refusal.
    if (sn != "qvtn")
        return {200, "{\"result\":0}"};
    return {200, "{\"result\":1,\"info\":{\"version\":" + jsonString(m_settings.latestVersion) +
                     ",\"sid\":" + jsonString(m_settings.sid) +
                     ",\"must\":" + jsonString(m_settings.must) + "}}"};
}

LookupService::Reply LookupService::health() const
{
    const std::shared_ptr<const NumberData> data = m_data.load();
    if (!data)
        return {503,
                "{\"code\":503,\"status\":\"unavailable\",\"msg\":\"number data not loaded\"}"};
    std::string body = "{\"status\":\"ok\",\"data\":{\"sources\":[";
    // The flag puts a comma before every source except the first. With no sources, the list is
    // written as [].
    bool first = true;
    for (const NumberData::Source& source : data->sources()) {
        if (!first)
            body += ',';
        first = false;
        body += "{\"name\":" + jsonString(source.name) +
                ",\"released\":" + std::to_string(source.released) +
                ",\"prefixes\":" + std::to_string(source.prefixes) + "}";
    }
    return {200, body + "]}}"};
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A plus sign becomes a space. A percent sign followed by two hex digits becomes one byte.
        // A percent sign without them is kept as written, so "%4" stays "%4".
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // The two digits form one byte. For example, %2B gives 2*16+11 = 43, which is '+'.
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string formValue(std::string_view form, std::string_view name)
{
    while (!form.empty()) {
        // find returns npos when no '&' is left; the min turns that into the text's length, so the
        // last pair runs to the end.
        const std::size_t end = std::min(form.find('&'), form.size());
        const std::string_view pair = form.substr(0, end);
        const std::size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        // A key without escapes is its own decoding: compared as it is, without a copy.
        const bool plain = key.find_first_of("%+") == std::string_view::npos;
        // The first matching pair wins. A pair with no '=' gives an empty value, and so does a
        // name that is absent, so a caller cannot tell the two apart. For example, asking for
        // token in "tel=138&token=a%2Bb" gives "a+b".
        if (plain ? key == name : decoded(key) == name)
            return equals == std::string_view::npos ? std::string()
                                                    : decoded(pair.substr(equals + 1));
        // For the last pair, end equals the size, so end+1 would go past the text; the min clamps
        // it, empties the form and ends the loop.
        form.remove_prefix(std::min(end + 1, form.size()));
    }
    return {};
}
