// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mymd5.h"

#include "ShortBytes.h"
#include "text/Gbk.h"

#include <QCryptographicHash>

#include <algorithm>

namespace Mymd5 {

// Qt's result view holds MD5's 16 bytes, so the copy below fills `out` exactly; the bytes are
// copied as they come, with no encoding of their own.
Digest digest(QByteArrayView bytes)
{
    // Qt's MD5 does the block transform; this module keeps the program's forms of the digest.
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(bytes);
    Digest out;
    const QByteArrayView result = hash.resultView();
    std::copy(result.begin(), result.end(), reinterpret_cast<char*>(out.data()));
    return out;
}

Hex hex(const Digest& digest)
{
    static constexpr char upperDigits[] = "0123456789ABCDEF";
    Hex out;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The high half of each byte comes first: the byte 0x3A gives '3' then 'A', so the 16
        // bytes give 32 digits in order.
        out[2 * i] = upperDigits[digest[i] >> 4];
        out[2 * i + 1] = upperDigits[digest[i] & 0xF];
    }
    return out;
}

QString digestHex(QByteArrayView bytes)
{
    const Hex digits = hex(digest(bytes));
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

} // namespace Mymd5

QString MD5(const QString& text, int form)
{
    // ASCII text is copied on the stack as it is; other text takes its bytes from Gbk::byteForm.
    const QString full = Mymd5::digestHex(ShortBytes(text, Gbk::byteForm).view());
    // Any `form` but 32 gives the short form: 16 gives the same 16 characters as 0 or 8 would.
    return form == 32 ? full : full.mid(8, 16);
}
