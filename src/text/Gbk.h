// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The GBK (code page 936) conversions every part of the program shares.
namespace Gbk {

// Bytes that stand for `text` wherever the program turns text into bytes for a digest or
// a width: a double-byte GBK character gives its two bytes, lead byte first; every other
// UTF-16 unit gives its low byte.
QByteArray byteForm(QStringView text);

// Width of `text` in GBK bytes: two for a double-byte character, one for anything else.
qsizetype byteWidth(QStringView text);

// ICU converts at most 2^29 bytes per call (more comes back as an empty text), so decoding
// goes through one decoder in pieces of this size.
inline constexpr qsizetype decodePieceSize = 64 * 1024 * 1024;

// GBK bytes to text; bytes that are not valid GBK become U+FFFD. Returns a null text when the
// converter gives nothing back for bytes it was given.
QString decode(QByteArrayView bytes, qsizetype pieceSize = decodePieceSize);

// True when `bytes` are GBK text as code page 936 writes it: ASCII other than NUL, 0x80, or a
// lead byte 0x81–0xFE followed by a trail byte 0x40–0xFE other than 0x7F.
bool isWellFormed(QByteArrayView bytes);

// Text to GBK bytes as a file holds them; a UTF-16 unit outside GBK becomes '?'.
QByteArray encode(QStringView text);
// The same bytes appended to `bytes`, for a writer that builds a file without a text per cell.
void appendEncoded(QByteArray& bytes, QStringView text);

} // namespace Gbk
