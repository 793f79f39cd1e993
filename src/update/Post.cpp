// SPDX-License-Identifier: GPL-3.0-or-later
#include "Post.h"

#include "text/Gbk.h"

// Escapes the form body one QChar at a time. A character whose GBK form from Gbk::byteForm is
// exactly two bytes becomes %XX%XX in uppercase hex, high nibble first, so 0xD6 gives "%D6". Any
// other character is copied unchanged.
QString UrlEncode(const QString& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QString encoded;
    encoded.reserve(text.size());
    for (QChar ch : text) {
        const QByteArray bytes = Gbk::byteForm(QStringView(&ch, 1));
        if (bytes.size() != 2) {
            encoded += ch;
            continue;
        }
        for (char byte : bytes) {
            const auto value = static_cast<unsigned char>(byte);
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hex[value >> 4]);
            encoded += QLatin1Char(hex[value & 0xF]);
        }
    }
    return encoded;
}
