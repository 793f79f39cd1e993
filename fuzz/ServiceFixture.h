// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FuzzCheck.h"
#include "PrefixMaps.h"
#include "answers/LookupService.h"
#include "data/NumberData.h"
#include "service/Endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <string>

namespace fuzz {

// A small data set with nested prefixes and texts that need JSON escapes.
inline const PrefixMap& fixtureGeocodes()
{
    static const PrefixMap map = {
        {"130", "重庆市"},
        {"1300069", "广西壮族自治区南宁市"},
        {"138", "北京市"},
        {"1380013", "广东省深圳市"},
        {"1380014", "广东省\"深\\圳\x01\t市"},
        {"139", "江苏省常州市"},
        {"1391234", "未知地区"},
        {"18", "内蒙古兴安盟"},
    };
    return map;
}

inline const PrefixMap& fixtureCarriers()
{
    static const PrefixMap map = {
        {"13", "中国联通"}, {"138", "中国移动"}, {"1380014", "移动\"\x1f"}, {"192", "中国广电"}};
    return map;
}

inline std::shared_ptr<const NumberData> fixtureData()
{
    static const auto data = std::make_shared<const NumberData>(
        numberData(fixtureGeocodes(), fixtureCarriers(), 1700000000));
    return data;
}

// Settings as the options give them: any text the command line can carry, as UTF-8.
inline ServiceSettings fixtureSettings()
{
    ServiceSettings settings;
    settings.latestVersion = "5.1\"\\\x02版本\xe2\x80\xa8";
    settings.sid = "lumivo\x7f";
    settings.must = "1";
    settings.quiet = true;
    return settings;
}

inline const LookupService& fixtureService()
{
    static const LookupService service(fixtureData(), fixtureSettings());
    return service;
}

// The same service before its data is loaded.
inline const LookupService& fixtureServiceWithoutData()
{
    static const LookupService service(nullptr, fixtureSettings());
    return service;
}

// Their routes, as the server serves them.
inline const Endpoints& fixtureEndpoints()
{
    static const Endpoints endpoints(fixtureService());
    return endpoints;
}

inline const Endpoints& fixtureEndpointsWithoutData()
{
    static const Endpoints endpoints(fixtureServiceWithoutData());
    return endpoints;
}

// What every reply must be, whatever was asked: a known status and a JSON object body.
template <typename Reply> void checkReply(const Reply& reply)
{
    const int s = reply.status;
    FUZZ_CHECK(s == 200 || s == 400 || s == 403 || s == 404 || s == 405 || s == 503);
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply.body), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    FUZZ_CHECK(document.isObject());
    if (s != 200)
        FUZZ_CHECK(document.object().value(u"code").toInt() == s);
}

// Routing as documented: the two paths and /healthz, 405 for a wrong method, 404 for anything
// else.
inline void checkRouting(const std::string& method, const std::string& target,
                         const HttpReply& reply)
{
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/index.php/Index/check_phone")
        FUZZ_CHECK((reply.status == 405) == (method != "GET" && method != "HEAD"));
    else if (path == "/index.php/Index/soft_version")
        FUZZ_CHECK((reply.status == 405) == (method != "POST"));
    else if (path == "/healthz")
        FUZZ_CHECK((reply.status == 405) == (method != "GET" && method != "HEAD"));
    else
        FUZZ_CHECK(reply.status == 404);
}

// One request to both services: every reply is well formed, and only lookups and the health
// check need the data.
inline void checkRequest(const std::string& method, const std::string& target,
                         const std::string& body)
{
    const HttpReply reply = fixtureEndpoints().answer(method, target, body);
    checkReply(reply);
    checkRouting(method, target, reply);
    const HttpReply without = fixtureEndpointsWithoutData().answer(method, target, body);
    checkReply(without);
    const std::string path = target.substr(0, target.find('?'));
    const bool needsData =
        reply.status == 200 && (path == "/index.php/Index/check_phone" || path == "/healthz");
    if (needsData)
        FUZZ_CHECK(without.status == 503);
    else
        FUZZ_CHECK(without.status == reply.status && without.body == reply.body);
}

} // namespace fuzz
