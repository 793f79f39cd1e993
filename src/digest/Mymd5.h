// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <array>

// The MD5 digest (RFC 1321) that signs lookup requests, in upper-case hexadecimal.
namespace Mymd5 {

using Digest = std::array<unsigned char, 16>;
// The 32 upper-case hex digits of a digest, without a terminating NUL.
using Hex = std::array<char, 32>;

// The 16 bytes of the digest of `bytes`.
Digest digest(QByteArrayView bytes);
// `digest` in upper-case hex digits.
Hex hex(const Digest& digest);

// 32 upper-case hex digits of the digest of `bytes`.
QString digestHex(QByteArrayView bytes);

} // namespace Mymd5

// Digest of the GBK byte form of `text`: 32 characters when `form` is 32, otherwise the
// 16 characters from the 9th to the 24th.
QString MD5(const QString& text, int form);
