// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ShortBytes.h"

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

// The token a lookup request carries: the MD5 of the number's bytes followed by the salt, in 32
// upper-case hex digits. The program signs and its service checks, both through here.
namespace LookupToken {

// The token of `number`, whose bytes are its GBK byte form.
QString sign(QStringView number);
// The token of a number already in bytes, as the service and its tools hold it.
std::string sign(std::string_view number);

// Whether `token` is the token of the bytes `number`, exactly: 32 digits, upper case.
bool check(std::string_view number, std::string_view token);

// A number or a token in the bytes a request carries it in (UTF-8, as a URL's query encodes
// it): the in-process channel hands these to the service's check. Every number and token the
// program makes is short ASCII, kept on the stack.
class WireBytes {
public:
    explicit WireBytes(QStringView text)
        : m_bytes(text, [](QStringView other) { return other.toUtf8(); })
    {
    }

    std::string_view view() const { return m_bytes.stdView(); }

private:
    ShortBytes m_bytes;
};

} // namespace LookupToken
