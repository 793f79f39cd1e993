// SPDX-License-Identifier: GPL-3.0-or-later
// The service's routing and form decoding. Input: method, LF, target, LF, body.
#include "FuzzCheck.h"
#include "NaiveLookup.h"
#include "ServiceFixture.h"
#include "digest/LookupToken.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Percent-encodes every byte, so no byte of the text can end a pair early.
std::string encodedAll(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += (c & 1) ? char(std::tolower(hex[c & 15])) : hex[c & 15];
    }
    return out;
}

// The reply's info.prov text, or nothing when it is null or missing.
std::string provinceOf(const std::string& body)
{
    const QJsonObject info =
        QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value(u"info").toObject();
    return info.value(u"prov").toString().toStdString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\n');
    const std::size_t second =
        first == std::string_view::npos ? first : input.find('\n', first + 1);
    const std::string method(input.substr(0, first));
    const std::string target(first == std::string_view::npos
                                 ? std::string_view()
                                 : input.substr(first + 1, second - std::min(second, first + 1)));
    const std::string body(second == std::string_view::npos ? std::string_view()
                                                            : input.substr(second + 1));

    fuzz::checkRequest(method, target, body);

    // A pair placed first is found, whatever its name and value hold and whatever follows.
    const std::string form = encodedAll(method) + "=" + encodedAll(body) + "&" + target;
    FUZZ_CHECK(formValue(form, method) == body);
    // Placed after the target's own pairs, it is found only where none of those has the name.
    const std::string own = formValue(target, method);
    const std::string found = formValue(target + "&" + form, method);
    FUZZ_CHECK(own.empty() ? (found.empty() || found == body) : found == own);

    // A signed lookup of digits taken from the input answers what the data holds.
    std::string tel = "1";
    for (std::size_t i = 0; tel.size() < 11; ++i)
        tel += char('0' + (i < size ? data[i] % 10 : 0));
    const std::string signedTarget =
        "/index.php/Index/check_phone?token=" + LookupToken::sign(tel) + "&tel=" + tel;
    const HttpReply reply = fuzz::fixtureEndpoints().answer("GET", signedTarget, {});
    fuzz::checkReply(reply);
    FUZZ_CHECK(reply.status == 200);
    FUZZ_CHECK(provinceOf(reply.body) == fuzz::fixtureData()->lookup(tel).province);
    fuzz::checkLookup(*fuzz::fixtureData(), fuzz::fixtureGeocodes(), fuzz::fixtureCarriers(), tel);
    return 0;
}
