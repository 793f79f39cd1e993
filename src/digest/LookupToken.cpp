// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookupToken.h"

#include "DigestMemo.h"
#include "Mymd5.h"
#include "text/Gbk.h"

#include <algorithm>

namespace {

constexpr std::string_view salt = "qelbo";

// The digest of `number` followed by the salt, joined on the stack where they fit, as every
// number does: a batch signs a million numbers a second.
Mymd5::Digest digestSigned(std::string_view number)
{
    char joined[64];
    if (number.size() + salt.size() <= sizeof joined) {
        std::copy(number.begin(), number.end(), joined);
        std::copy(salt.begin(), salt.end(), joined + number.size());
        return DigestMemo::thisThread().digest(
            QByteArrayView(joined, qsizetype(number.size() + salt.size())));
    }
    const std::string longer = std::string(number) + std::string(salt);
    return DigestMemo::thisThread().digest(QByteArrayView(longer.data(), qsizetype(longer.size())));
}

} // namespace

namespace LookupToken {

QString sign(QStringView number)
{
    const Mymd5::Hex hex = Mymd5::hex(digestSigned(ShortBytes(number, Gbk::byteForm).stdView()));
    return QString::fromLatin1(hex.data(), qsizetype(hex.size()));
}

std::string sign(std::string_view number)
{
    const Mymd5::Hex hex = Mymd5::hex(digestSigned(number));
    return std::string(hex.data(), hex.size());
}

bool check(std::string_view number, std::string_view token)
{
    if (token.size() != std::tuple_size_v<Mymd5::Hex>)
        return false;
    const Mymd5::Hex hex = Mymd5::hex(digestSigned(number));
    return std::equal(hex.begin(), hex.end(), token.begin());
}

} // namespace LookupToken
