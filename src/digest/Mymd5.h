// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <string>
#include <string_view>

// The MD5 digest (RFC 1321) that signs lookup requests, in upper-case hexadecimal.
namespace Mymd5 {

// 32 upper-case hex digits of the digest of `bytes`.
QString digestHex(QByteArrayView bytes);
// The same, for the service's plain strings.
std::string digestHexStd(std::string_view bytes);

} // namespace Mymd5

// Digest of the GBK byte form of `text`: 32 characters when `form` is 32, otherwise the
// 16 characters from the 9th to the 24th.
QString MD5(const QString& text, int form);
