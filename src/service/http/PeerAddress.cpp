// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerAddress.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace PeerAddress {

namespace {

constexpr std::size_t QuadParts = 4;
constexpr unsigned MaxOctet = 255;
constexpr std::size_t MaxOctetDigits = 3;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The whole grammar here, not left to a library: Qt's reader and inet_aton take "127.1" and
// "0x7f.1" too, forms the comparison with a peer's address would never match.
std::optional<boost::asio::ip::address_v4> dottedQuad(std::string_view text)
{
    // The bytes start zeroed and are filled in order, most significant first, one per part read.
    boost::asio::ip::address_v4::bytes_type bytes{};
    std::size_t part = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t digits = 0;
        unsigned value = 0;
        // At most three digits are taken per part, so "1234.0.0.0" reads 123 and then fails below,
        // because '4' is not a dot.
        while (at < text.size() && isDigit(text[at]) && digits < MaxOctetDigits) {
            value = value * 10 + unsigned(text[at] - '0');
            ++digits;
            ++at;
        }
        // Refuses an empty part as in "1..2.3", a value over 255 such as "256", and a leading zero
        // on a longer number such as "01". `text[at - digits]` is the first digit of this part,
        // and "0" alone passes.
        if (digits == 0 || value > MaxOctet || (digits > 1 && text[at - digits] == '0'))
            return std::nullopt;
        bytes[part++] = static_cast<unsigned char>(value);
        // No dot is read after the fourth part, so any text left over, as in "1.2.3.4.5", is
        // refused below.
        if (part == QuadParts)
            break;
        if (at >= text.size() || text[at] != '.')
            return std::nullopt;
        ++at;
    }
    if (at != text.size())
        return std::nullopt;
    return boost::asio::ip::address_v4(bytes);
}

Failure<std::string> refused(std::string_view text)
{
    std::string reason = "'";
    reason += text;
    reason += "' is neither an IPv4 address of four numbers 0-255 (as 10.0.0.1) nor an IPv6 "
              "address (as 2001:db8::1)";
    return Failure{std::move(reason)};
}

} // namespace

Expected<Address, std::string> parse(std::string_view text)
{
    // Without a colon only a dotted quad can match, so host names are refused here too.
    if (text.find(':') == std::string_view::npos) {
        const std::optional<boost::asio::ip::address_v4> v4 = dottedQuad(text);
        if (!v4)
            return refused(text);
        return Address(*v4);
    }
    // A zone (fe80::1%eth0) names one of this host's interfaces; Asio would drop it unasked from
    // any address but a link-local one.
    if (text.find('%') != std::string_view::npos)
        return refused(text);
    // This overload reports failure through `error` rather than by throwing.
    boost::system::error_code error;
    const boost::asio::ip::address_v6 v6 =
        boost::asio::ip::make_address_v6(std::string(text), error);
    if (error)
        return refused(text);
    if (v6.is_v4_mapped())
        return Address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    return Address(v6);
}

namespace {

// The address's bytes, v4 and v6 alike, most significant first.
std::vector<unsigned char> bytesOf(const Address& address)
{
    // Gives 4 bytes for IPv4 and 16 for IPv6.
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return {bytes.begin(), bytes.end()};
    }
    const auto bytes = address.to_v6().to_bytes();
    return {bytes.begin(), bytes.end()};
}

// Whether the first `prefix` bits of both are the same.
bool samePrefix(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                unsigned prefix)
{
    // Each pass uses up to 8 bits of the prefix. A prefix of 0 compares nothing and returns true,
    // so a /0 block matches every address of its family.
    for (std::size_t i = 0; i < a.size() && prefix > 0; ++i, prefix -= std::min(prefix, 8U)) {
        const unsigned bits = std::min(prefix, 8U);
        // Keeps the top `bits` bits of the byte: for 3, 0xff00 >> 3 is 0x1fe0, and its low byte is
        // 0xe0; for 8 it is 0xff.
        const auto mask = static_cast<unsigned char>(0xff00U >> bits);
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

Failure<std::string> refusedNetwork(std::string_view text, const std::string& why)
{
    std::string reason = "'";
    reason += text;
    reason += "': ";
    reason += why;
    return Failure{std::move(reason)};
}

} // namespace

Expected<Network, std::string> Network::parse(std::string_view text)
{
    const std::size_t slash = text.find('/');
    // With no slash, substr(0, npos) is the whole text, read as one address.
    const Expected<Address, std::string> base = PeerAddress::parse(text.substr(0, slash));
    if (!base)
        return Failure{base.reason()};
    const unsigned width = base->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        prefix = 0;
        // An empty, four-or-more-digit or zero-led length starts past the width. "/08" on IPv4
        // goes 33, then 330, then 338, and is refused below.
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
            prefix = width + 1;
        for (const char c : digits)
            prefix = isDigit(c) ? prefix * 10 + unsigned(c - '0') : width + 1;
        if (prefix > width)
            return refusedNetwork(text, "the prefix length after '/' is not 0 to " +
                                            std::to_string(width));
    }
    Network network;
    network.m_base = *base;
    network.m_prefix = prefix;
    const std::vector<unsigned char> bytes = bytesOf(*base);
    for (unsigned bit = prefix; bit < width; ++bit)
        if (bytes[bit / 8] & (0x80U >> (bit % 8)))
            return refusedNetwork(text, "address bits are set past its prefix length");
    return network;
}

bool Network::contains(const Address& address) const
{
    // Address families never mix. A mapped IPv6 peer has already been turned into IPv4 by parse,
    // so it matches IPv4 blocks.
    if (address.is_v4() != m_base.is_v4())
        return false;
    return samePrefix(bytesOf(address), bytesOf(m_base), m_prefix);
}

std::string Network::text() const
{
    return m_base.to_string() + "/" + std::to_string(m_prefix);
}

} // namespace PeerAddress
