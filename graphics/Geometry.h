// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint &, const TPoint &) = default;
};

// Right and Bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect &, const TRect &) = default;
};

// number × numerator / denominator with a 64-bit product, rounded to nearest with halves away
// from zero; -1 when the denominator is 0.
inline int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const std::int64_t product = std::int64_t {number} * numerator;
    const std::int64_t half = (denominator < 0 ? -std::int64_t {denominator} : denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (product < 0 ? -product : product);
    const std::int64_t divisor = denominator < 0 ? -std::int64_t {denominator} : denominator;
    const std::int64_t quotient = (magnitude + half) / divisor;
    return static_cast<int>(negative ? -quotient : quotient);
}
