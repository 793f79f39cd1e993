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
inline constexpr auto ReadTime = std::chrono::seconds(5);
// At the connection cap, a client still short of a whole request head (or TLS handshake) after
// this long may be closed to make room for a new one.
inline constexpr auto HeadGraceTime = std::chrono::seconds(1);
inline constexpr auto WriteTime = std::chrono::seconds(5);
// How long a TLS client gets to answer our close_notify before the socket is closed anyway.
inline constexpr auto ShutdownTime = std::chrono::seconds(3);
// How long a stop waits for the requests in flight to be answered.
inline constexpr auto DrainTime = std::chrono::seconds(5);

} // namespace HttpLimits
