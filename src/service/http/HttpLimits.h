// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>

// What the service's HTTP server allows a client; the fuzz target checks its answers against
// the same figures.
namespace HttpLimits {

// Request line and fields together; past this the answer is 431.
inline constexpr std::size_t HeaderBytes = 8 * 1024;
// A lookup or version request is a few dozen bytes; past this the answer is 413.
inline constexpr std::size_t BodyBytes = 16 * 1024;
// What one connection may hold unparsed: a whole head and body plus one read. A chunk line,
// extension or trailer that never ends is refused at this, never grown into.
inline constexpr std::size_t BufferBytes = HeaderBytes + BodyBytes + 4096;
inline constexpr auto ReadTime = std::chrono::seconds(5);
// At the connection cap, a client that has been this long in its handshake, head, body or
// answer, beyond what its bytes so far earn at SlowestRate, may be closed to make room for a
// new one; a connection that has just arrived gets the whole of it.
inline constexpr auto StallGraceTime = std::chrono::seconds(1);
inline constexpr std::size_t SlowestRate = 8 * 1024; // bytes a second
inline constexpr auto WriteTime = std::chrono::seconds(5);
// How long a TLS client gets to answer our close_notify before the socket is closed anyway.
inline constexpr auto ShutdownTime = std::chrono::seconds(3);
// How long a stop waits for the requests in flight to be answered.
inline constexpr auto DrainTime = std::chrono::seconds(5);

} // namespace HttpLimits
