// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The quarter turn's pixel loop, written once and compiled twice: for any processor, and on
// x86-64 for AVX2 as well. Not for use outside the imaging layer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <type_traits>

namespace imaging::turn {

enum class Turn { Right, Left };

// Calls body(0) ... body(count - 1) with compile-time indexes, written out rather than looped, so
// that the arrays of registers below stay in registers at any optimisation level.
template <int count, typename Body>
[[gnu::always_inline]] inline void unrolled(Body &&body)
{
    [&]<int... index>(std::integer_sequence<int, index...>) {
        (body(std::integral_constant<int, index> {}), ...);
    }(std::make_integer_sequence<int, count> {});
}

using Pixels8 = std::uint32_t __attribute__((vector_size(32)));
using Mask8 = std::int32_t __attribute__((vector_size(32)));

// Transposes eight rows of eight 4-byte pixels in registers: afterwards rows[j] holds what was
// column j. The three rounds are the unpack and lane-swap steps that AVX2 has as instructions.
[[gnu::always_inline]] inline void transpose8(Pixels8 (&rows)[8])
{
    constexpr Mask8 low32 = {0, 8, 1, 9, 4, 12, 5, 13};
    constexpr Mask8 high32 = {2, 10, 3, 11, 6, 14, 7, 15};
    constexpr Mask8 low64 = {0, 1, 8, 9, 4, 5, 12, 13};
    constexpr Mask8 high64 = {2, 3, 10, 11, 6, 7, 14, 15};
    constexpr Mask8 low128 = {0, 1, 2, 3, 8, 9, 10, 11};
    constexpr Mask8 high128 = {4, 5, 6, 7, 12, 13, 14, 15};
    Pixels8 pairs[8];
    unrolled<4>([&](auto half) {
        constexpr int i = half * 2;
        pairs[i] = __builtin_shuffle(rows[i], rows[i + 1], low32);
        pairs[i + 1] = __builtin_shuffle(rows[i], rows[i + 1], high32);
    });
    Pixels8 quads[8];
    unrolled<2>([&](auto quarter) {
        constexpr int i = quarter * 4;
        quads[i] = __builtin_shuffle(pairs[i], pairs[i + 2], low64);
        quads[i + 1] = __builtin_shuffle(pairs[i], pairs[i + 2], high64);
        quads[i + 2] = __builtin_shuffle(pairs[i + 1], pairs[i + 3], low64);
        quads[i + 3] = __builtin_shuffle(pairs[i + 1], pairs[i + 3], high64);
    });
    unrolled<4>([&](auto i) {
        rows[i] = __builtin_shuffle(quads[i], quads[i + 4], low128);
        rows[i + 4] = __builtin_shuffle(quads[i], quads[i + 4], high128);
    });
}

// Where source pixel (x, y) of a width × height image lands in the turned image.
template <Turn direction>
inline std::pair<int, int> targetOf(int x, int y, int width, int height)
{
    if constexpr (direction == Turn::Right)
        return {height - 1 - y, x};
    else
        return {y, width - 1 - x};
}

// Blocks of 64 × 64 pixels keep the 64 source rows and 64 target rows being touched (16 KiB
// each) in the first-level cache, so every cache line is fetched from memory once.
constexpr int Block = 64;

// Turns a width × height image of 4-byte pixels, given as its row addresses, into target's rows
// (width of them, height pixels each).
template <Turn direction>
[[gnu::always_inline]] inline void turnPixelsBody(
    const std::uint8_t *const *source, int width, int height, std::uint8_t *const *target)
{
    const int fullWidth = width & ~7;
    const int fullHeight = height & ~7;
    for (int blockY = 0; blockY < fullHeight; blockY += Block) {
        const int blockBottom = std::min(blockY + Block, fullHeight);
        for (int blockX = 0; blockX < fullWidth; blockX += Block) {
            const int blockRight = std::min(blockX + Block, fullWidth);
            for (int y = blockY; y < blockBottom; y += 8) {
                for (int x = blockX; x < blockRight; x += 8) {
                    Pixels8 rows[8];
                    // A right turn reads the rows bottom-up, so each transposed column comes out
                    // in the order the target row wants it.
                    unrolled<8>([&](auto k) {
                        const int row = direction == Turn::Right ? y + 7 - k : y + k;
                        const std::uint8_t *from = source[row] + x * 4;
                        std::memcpy(&rows[k], from, sizeof rows[k]);
                    });
                    transpose8(rows);
                    unrolled<8>([&](auto j) {
                        const auto [column, row] = direction == Turn::Right
                            ? targetOf<direction>(x + j, y + 7, width, height)
                            : targetOf<direction>(x + j, y, width, height);
                        std::memcpy(target[row] + column * 4, &rows[j], sizeof rows[j]);
                    });
                }
            }
        }
    }
    // What the eight-pixel squares leave: the right-most columns and the bottom rows.
    const auto movePixel = [&](int x, int y) {
        const auto [column, row] = targetOf<direction>(x, y, width, height);
        std::memcpy(target[row] + column * 4, source[y] + x * 4, 4);
    };
    for (int y = 0; y < fullHeight; ++y)
        for (int x = fullWidth; x < width; ++x)
            movePixel(x, y);
    for (int y = fullHeight; y < height; ++y)
        for (int x = 0; x < width; ++x)
            movePixel(x, y);
}

} // namespace imaging::turn
