// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// For every UTF-16 unit: its two GBK bytes (lead byte high) when GBK gives it a double-byte
// form, otherwise 0. Built once; asking the converter per character would dominate digests
// and export widths.
const std::array<quint16, 0x10000>& doubleByteTable()
{
    static const std::unique_ptr<std::array<quint16, 0x10000>> table = [] {
        auto t = std::make_unique<std::array<quint16, 0x10000>>();
        t->fill(0);
        QStringEncoder encoder("GBK");
        for (char32_t unit = 0x80; unit < 0x10000; ++unit) {
            if (unit >= 0xD800 && unit < 0xE000)
                continue;
            const QChar ch(static_cast<char16_t>(unit));
            const QByteArray bytes = encoder.encode(QStringView(&ch, 1));
            if (bytes.size() == 2 && quint8(bytes[0]) >= 0x81 && quint8(bytes[0]) <= 0xFE)
                (*t)[unit] = quint16(quint8(bytes[0]) << 8 | quint8(bytes[1]));
        }
        return t;
    }();
    return *table;
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
}

} // namespace

namespace Gbk {

QByteArray byteForm(QStringView text)
{
    // ASCII is its own form: the table, which takes milliseconds to build, waits for the first
    // text that needs it, not the update check's ASCII request at start-up.
    if (isAscii(text))
        return text.toLatin1();
    const auto& table = doubleByteTable();
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar ch : text) {
        const quint16 pair = table[ch.unicode()];
        if (pair != 0) {
            bytes.append(char(pair >> 8));
            bytes.append(char(pair & 0xFF));
        } else {
            bytes.append(char(ch.unicode() & 0xFF));
        }
    }
    return bytes;
}

qsizetype byteWidth(QStringView text)
{
    if (isAscii(text))
        return text.size();
    const auto& table = doubleByteTable();
    qsizetype width = 0;
    for (QChar ch : text)
        width += table[ch.unicode()] != 0 ? 2 : 1;
    return width;
}

QString decode(QByteArrayView bytes, qsizetype pieceSize)
{
    QStringDecoder decoder("GBK");
    QString text;
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
        const QByteArrayView piece = bytes.sliced(at, std::min(pieceSize, bytes.size() - at));
        const QString part = decoder.decode(piece);
        // One byte may wait for its partner; two or more always give a character.
        if (part.isEmpty() && piece.size() > 1)
            return {};
        text += part;
    }
    // A lead byte at the very end waits in the decoder for a trail byte; a NUL flushes it out.
    text += decoder.decode(QByteArrayView("\0", 1));
    text.chop(1);
    return text;
}

bool isWellFormed(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        // Number files are mostly ASCII digits: skip eight plain bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, bytes.data() + i, 8);
            constexpr quint64 high = 0x8080808080808080ULL;
            constexpr quint64 low = 0x0101010101010101ULL;
            if ((word & high) != 0 || ((word - low) & ~word & high) != 0)
                break;
            i += 8;
        }
        if (i == size)
            break;
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0)
            return false;
        if (byte <= 0x80)
            continue;
        if (byte == 0xFF || i + 1 == size)
            return false;
        const auto trail = static_cast<unsigned char>(bytes[++i]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
            return false;
    }
    return true;
}

void appendEncoded(QByteArray& bytes, QStringView text)
{
    const qsizetype start = bytes.size();
    // Digits and Latin letters, most of what an export writes, need neither table nor check.
    if (isAscii(text)) {
        bytes.resize(start + text.size());
        char* out = bytes.data() + start;
        for (const QChar ch : text)
            *out++ = char(ch.unicode());
        return;
    }
    // From the same table as the byte form, so a written text is exactly byteWidth() bytes.
    const auto& table = doubleByteTable();
    bytes.resize(start + text.size() * 2);
    char* out = bytes.data() + start;
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit < 0x80) {
            *out++ = char(unit);
        } else if (const quint16 pair = table[unit]; pair != 0) {
            *out++ = char(pair >> 8);
            *out++ = char(pair & 0xFF);
        } else {
            *out++ = unit == 0x20AC ? char(0x80) : '?'; // code page 936 keeps the euro in one byte
        }
    }
    bytes.truncate(out - bytes.data());
}

QByteArray encode(QStringView text)
{
    QByteArray bytes;
    appendEncoded(bytes, text);
    return bytes;
}

} // namespace Gbk
