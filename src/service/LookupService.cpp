/*
 * Answers the lookup and version endpoints from read-only number data and fixed settings, and
 * wires both onto an httplib server. checkPhone refuses a malformed number or a token that differs
 * from lookupToken(tel) before it touches the data, then builds its JSON by hand, escaping each
 * text with jsonString. softVersion answers from the settings alone. install registers both
 * handlers with their limits, fills empty error bodies and, unless quiet, logs one line per
 * request.
 */
#include "LookupService.h"

#include "NumberData.h"
#include "digest/Mymd5.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <httplib.h>

namespace {

constexpr const char* checkPhonePath = "/index.php/Index/check_phone";
constexpr const char* softVersionPath = "/index.php/Index/soft_version";
constexpr const char* jsonType = "application/json; charset=utf-8";

// A JSON string literal; the data holds plain Chinese text, but the settings come from users.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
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
    return out + "\"";
}

// The info object carries "prov":null, so a client reading info.prov sees null rather than a
// missing key.
LookupService::Reply refusal(int code, std::string_view message)
{
    return {code, "{\"code\":" + std::to_string(code) + ",\"msg\":" + jsonString(message) +
                      ",\"info\":{\"prov\":null}}"};
}

// Exactly 11 ASCII digits: "+8613812345678" and ten-digit numbers are refused.
bool isPhoneNumber(const std::string& tel)
{
    return tel.size() == 11 &&
           std::all_of(tel.begin(), tel.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The token is the hex digest Mymd5 gives for the number followed by a fixed suffix.
std::string lookupToken(const std::string& tel)
{
    const std::string input = tel + "qelbo";
    return Mymd5::digestHex(QByteArrayView(input.data(), qsizetype(input.size())))
        .toStdString();
}

LookupService::LookupService(std::shared_ptr<const NumberData> data, ServiceSettings settings)
    : m_data(std::move(data)), m_settings(std::move(settings))
{
}

LookupService::Reply LookupService::checkPhone(const std::string& tel,
                                               const std::string& token) const
{
    // Input is judged before data is needed: a bad number gets 400 and a bad token 403 even while
    // no data is loaded.
    if (!isPhoneNumber(tel))
        return refusal(400, "tel must be 11 digits");
    if (token != lookupToken(tel))
        return refusal(403, "token does not match");
    if (!m_data)
        return refusal(503, "number data not loaded");

    const NumberData::Answer answer = m_data->lookup(tel);
    std::string body = "{\"code\":200,\"info\":{\"prov\":";
    body += jsonString(answer.province);
    body += ",\"city\":";
    body += jsonString(answer.city);
    body += ",\"ptype\":";
    // The carrier is reported only when a province matched; otherwise ptype is an empty string.
    body += jsonString(answer.province.empty() ? std::string_view() : answer.carrier);
    body += ",\"update_time\":";
    body += std::to_string(m_settings.updateTime);
    body += "}}";
    return {200, std::move(body)};
}

LookupService::Reply LookupService::softVersion(const std::string& sn) const
{
    // Any other sn is still answered 200, with result 0 and no version info.
    if (sn != "qvtn")
        return {200, "{\"result\":0}"};
    return {200, "{\"result\":1,\"info\":{\"version\":" + jsonString(m_settings.latestVersion) +
                     ",\"sid\":" + jsonString(m_settings.sid) + ",\"must\":" +
                     jsonString(m_settings.must) + "}}"};
}

void LookupService::install(httplib::Server& server) const
{
    // Payload, read and write limits equal HttpLimits' 16 KiB and 5 s figures.
    server.set_tcp_nodelay(true); // without it every keep-alive answer waits ~40 ms
    server.set_payload_max_length(16 * 1024);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(10000);

    server.Get(checkPhonePath, [this](const httplib::Request& request, httplib::Response& response) {
        const Reply reply =
            checkPhone(request.get_param_value("tel"), request.get_param_value("token"));
        response.status = reply.status;
        response.set_content(reply.body, jsonType);
    });
    server.Post(softVersionPath,
                [this](const httplib::Request& request, httplib::Response& response) {
                    // Read the form body whatever content type the client named.
                    std::string sn = request.get_param_value("sn");
                    // get_param_value finds form fields only for a form content type, so a body
                    // sent under any other type is parsed here by hand.
                    if (!request.has_param("sn")) {
                        httplib::Params form;
                        httplib::detail::parse_query_text(request.body, form);
                        if (auto it = form.find("sn"); it != form.end())
                            sn = it->second;
                    }
                    const Reply reply = softVersion(sn);
                    response.status = reply.status;
                    response.set_content(reply.body, jsonType);
                });
    // A response with an empty body gets {"code":N} with its status, so each error answer is JSON.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            response.set_content("{\"code\":" + std::to_string(response.status) + "}", jsonType);
    });
    if (!m_settings.quiet)
        server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
            std::fprintf(stderr, "%s \"%s %s\" %d %zu\n", request.remote_addr.c_str(),
                         request.method.c_str(), request.target.c_str(), response.status,
                         response.body.size());
        });
}
