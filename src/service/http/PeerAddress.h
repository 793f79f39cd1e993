// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

// Numeric addresses as the service reads them: in its options (--listen, --trusted-proxy), from
// its peers and from X-Forwarded-For. One reading everywhere, so an address an option accepts is
// the one the server then compares against.
namespace PeerAddress {

using Address = boost::asio::ip::address;

// A dotted quad of exactly four decimal numbers 0-255 (no leading zeros, which some readers take
// as octal), or an IPv6 address without a zone. An IPv4-mapped IPv6 address gives its IPv4
// address, the form a peer on an IPv4 socket has. Refused: the reason, for an option's message.
Expected<Address, std::string> parse(std::string_view text);

// An address block in CIDR form (10.0.0.0/8, 2001:db8::/32), or one address alone as a block of
// one. Host bits set below the prefix are refused: "10.0.0.1/8" is more likely a slip than /8.
class Network {
public:
    static Expected<Network, std::string> parse(std::string_view text);
    bool contains(const Address& address) const;
    std::string text() const;

private:
    Address m_base;
    unsigned m_prefix = 0;
};

} // namespace PeerAddress
