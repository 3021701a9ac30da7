// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the plain stretch and its AVX2 inner loops share: the spans, the working memory and the
// shapes of the two passes. Not for use outside the imaging layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging::stretch {

// The part of the source one destination index takes along one axis.
struct Span {
    int first = 0; // first source index
    int count = 0; // source indices covered, at least 1
    std::uint32_t firstWeight = 0;
    std::uint32_t middleWeight = 0; // of each index between the first and the last
    std::uint32_t lastWeight = 0;   // used when count > 1
    std::uint32_t total = 0;        // all the weights added up
};

// Working memory of one stretch, kept from call to call: giving a few hundred kilobytes back
// to the system and faulting them in again costs more than many a small stretch itself.
struct Scratch {
    std::vector<Span> columns, lines, pairedColumns;
    std::vector<std::uint32_t> sums;
    std::vector<std::uint16_t> wide;
    std::array<std::vector<std::uint8_t>, 4> expandedRows;
    std::vector<std::int32_t> offsets, weights, totals, quotients;
    std::vector<float> inverses;

    // What a stretch of a very wide source needed is not kept.
    void releaseIfLarge()
    {
        if (sums.capacity() * sizeof(std::uint32_t) + weights.capacity() * sizeof(std::int32_t)
            > (std::size_t {4} << 20))
            *this = Scratch();
    }
};

// The loops of the vertical pass, written once and compiled twice: for any processor, and on
// x86-64 for AVX2 as well, where the compiler widens eight channels at a time. `sums` and `wide`
// hold one value per channel of a source row.
template <std::size_t Rows>
[[gnu::always_inline]] inline void weighRowsBody(std::uint32_t *sums, std::size_t count,
    const std::uint8_t *const (&rows)[Rows], const std::uint32_t (&weights)[Rows])
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < Rows; ++k)
            sum += weights[k] * rows[k][i];
        sums[i] = sum;
    }
}

// Adds a row into 16-bit sums without weights; 257 rows of 255 still fit.
[[gnu::always_inline]] inline void addRowBody(
    std::uint16_t *wide, std::size_t count, const std::uint8_t *row, bool first)
{
    if (first) {
        for (std::size_t i = 0; i < count; ++i)
            wide[i] = row[i];
    } else {
        for (std::size_t i = 0; i < count; ++i)
            wide[i] = static_cast<std::uint16_t>(wide[i] + row[i]);
    }
}

// sums (+)= middleWeight × wide + the two edge rows, weighted; edge weights of 0 with any row
// pointer are allowed.
[[gnu::always_inline]] inline void finishRowsBody(std::uint32_t *sums, std::size_t count,
    const std::uint16_t *wide, std::uint32_t middleWeight, const std::uint8_t *firstRow,
    std::uint32_t firstWeight, const std::uint8_t *lastRow, std::uint32_t lastWeight,
    bool accumulate)
{
    if (accumulate) {
        for (std::size_t i = 0; i < count; ++i)
            sums[i] += middleWeight * wide[i] + firstWeight * firstRow[i] + lastWeight * lastRow[i];
    } else {
        for (std::size_t i = 0; i < count; ++i)
            sums[i] = middleWeight * wide[i] + firstWeight * firstRow[i] + lastWeight * lastRow[i];
    }
}

struct VerticalLoops {
    void (*weigh1)(
        std::uint32_t *, std::size_t, const std::uint8_t *const (&)[1], const std::uint32_t (&)[1]);
    void (*weigh2)(
        std::uint32_t *, std::size_t, const std::uint8_t *const (&)[2], const std::uint32_t (&)[2]);
    void (*weigh3)(
        std::uint32_t *, std::size_t, const std::uint8_t *const (&)[3], const std::uint32_t (&)[3]);
    void (*addRow)(std::uint16_t *, std::size_t, const std::uint8_t *, bool);
    void (*finishRows)(std::uint32_t *, std::size_t, const std::uint16_t *, std::uint32_t,
        const std::uint8_t *, std::uint32_t, const std::uint8_t *, std::uint32_t, bool);
};

// The horizontal pass over one row of vertical sums: divides by the totals and writes the
// destination row, outStep bytes a pixel.
class HorizontalPass
{
public:
    virtual ~HorizontalPass() = default;
    virtual void run(const std::uint32_t *sums, int channels, std::uint32_t rowTotal,
        std::uint8_t *out, int outStep)
        = 0;
};

} // namespace imaging::stretch
