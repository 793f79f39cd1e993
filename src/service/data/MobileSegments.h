// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The three-digit segments of Chinese mobile numbers: 1 followed by 3 to 9, and among those the
// ones that are issued to a carrier. Numbers outside them are never placed.
namespace MobileSegments {

inline constexpr int First = 130;
inline constexpr int Last = 199;

constexpr bool isMobile(int segment)
{
    return segment >= First && segment <= Last;
}

// Issued to a carrier or to a kind of line (IoT, satellite); the others hold no live numbers.
constexpr bool isIssued(int segment)
{
    switch (segment / 10) {
    case 13:
    case 18:
        return true;
    case 14:
        return segment == 141 || segment >= 144;
    case 15:
        return segment != 154;
    case 16:
        return segment == 162 || (segment >= 165 && segment <= 167);
    case 17:
        return segment != 179;
    case 19:
        return segment != 194;
    default:
        return false;
    }
}

} // namespace MobileSegments
