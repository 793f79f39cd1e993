// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mymd5.h"

#include "text/Gbk.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace {

constexpr char upperDigits[] = "0123456789ABCDEF";

template <typename Text> Text upperHex(const Mymd5::Digest& digest)
{
    Text text(32, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = upperDigits[digest[i] >> 4];
        text[2 * i + 1] = upperDigits[digest[i] & 0xF];
    }
    return text;
}

} // namespace

namespace Mymd5 {

Digest digest(QByteArrayView bytes)
{
    // Signatures are short; longer texts are digested each time.
    constexpr qsizetype memoLength = 64;
    thread_local char lastBytes[memoLength];
    thread_local qsizetype lastLength = -1;
    thread_local Digest lastDigest;
    if (bytes.size() == lastLength &&
        std::memcmp(bytes.data(), lastBytes, std::size_t(lastLength)) == 0)
        return lastDigest;
    // Qt's MD5 does the block transform; this module keeps the program's forms of the digest.
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(bytes);
    Digest out;
    const QByteArrayView result = hash.resultView();
    std::copy(result.begin(), result.end(), reinterpret_cast<char*>(out.data()));
    if (bytes.size() <= memoLength) {
        std::memcpy(lastBytes, bytes.data(), std::size_t(bytes.size()));
        lastLength = bytes.size();
        lastDigest = out;
    }
    return out;
}

bool matchesHex(QByteArrayView bytes, std::string_view hex)
{
    return hex.size() == 32 && upperHex<std::string>(digest(bytes)) == hex;
}

QString digestHex(QByteArrayView bytes)
{
    return upperHex<QString>(digest(bytes));
}

std::string digestHexStd(std::string_view bytes)
{
    return upperHex<std::string>(digest(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
}

} // namespace Mymd5

QString MD5(const QString& text, int form)
{
    const QString full = Mymd5::digestHex(Gbk::byteForm(text));
    return form == 32 ? full : full.mid(8, 16);
}
