// SPDX-License-Identifier: GPL-3.0-or-later
#include "HalftoneStretch.h"

#include "StretchKernels.h"
#include "StretchPasses.h"
#if IMAGING_AVX2_KERNELS
#include "StretchAvx2.h"
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

// The stretch is separable. For each destination row the source rows it covers are summed with
// their whole-number weights (the vertical pass), then the columns of that sum row are summed the
// same way (the horizontal pass) and divided by the product of the two totals, rounding halves
// up. Every sum is exact, so a reduced pixel is the correctly rounded mean of the area it covers.

namespace imaging {
namespace {

using stretch::HorizontalPass;
using stretch::Scratch;
using stretch::Span;
using stretch::VerticalLoops;

// Weights count "ticks". Along a reduced axis a destination pixel is s ticks long and a source
// pixel d ticks (the two sizes over their greatest common divisor), so the weights are exact and
// sum to s. An axis needing more ticks than this gets weights scaled down to about this many,
// which keeps every axis total below 2^22: a row of sums within 32 bits, a pixel's within 52.
constexpr std::int64_t MaxTicks = std::int64_t {1} << 20;

// An axis shrunk by more than this goes through an intermediate image first, so that no
// destination pixel sums more than this many source pixels along one axis.
constexpr std::int64_t MaxReduction = std::int64_t {1} << 20;

std::uint32_t weight(std::int64_t value)
{
    return static_cast<std::uint32_t>(value);
}

// A reduced axis averages the exact area each destination pixel covers.
void reducingSpans(std::int64_t source, std::int64_t dest, std::vector<Span> &spans)
{
    const std::int64_t common = std::gcd(source, dest);
    const std::int64_t perDest = source / common;
    const std::int64_t perSource = dest / common;
    const bool exact = perDest <= MaxTicks;
    const std::int64_t middle = exact
        ? perSource
        : std::max<std::int64_t>(1, (perSource * MaxTicks + perDest / 2) / perDest);
    const auto scaled = [&](std::int64_t ticks) {
        return exact ? ticks : (ticks * middle + perSource / 2) / perSource;
    };
    spans.assign(static_cast<std::size_t>(dest), Span {});
    for (std::int64_t i = 0; i < dest; ++i) {
        const std::int64_t start = i * perDest;
        const std::int64_t end = start + perDest;
        const std::int64_t first = start / perSource;
        const std::int64_t last = (end - 1) / perSource;
        Span &span = spans[static_cast<std::size_t>(i)];
        span.first = static_cast<int>(first);
        span.count = static_cast<int>(last - first + 1);
        if (span.count == 1) {
            span.firstWeight = span.total = weight(scaled(perDest));
            continue;
        }
        span.firstWeight = weight(scaled(std::min(end, (first + 1) * perSource) - start));
        span.lastWeight = weight(scaled(end - last * perSource));
        span.middleWeight = weight(middle);
        span.total = weight(span.firstWeight + span.lastWeight + (span.count - 2) * middle);
    }
}

// An enlarged axis interpolates between the two source pixels whose centres lie either side of
// the destination pixel's centre; beyond the outer centres the edge pixel is repeated, so the
// corners stay as they are.
void enlargingSpans(std::int64_t source, std::int64_t dest, std::vector<Span> &spans)
{
    const std::int64_t common = std::gcd(source, dest);
    const std::int64_t reduced = source / common;
    const std::int64_t ticks = 2 * (dest / common); // per source pixel
    const std::int64_t total = std::min(ticks, MaxTicks);
    spans.assign(static_cast<std::size_t>(dest), Span {});
    for (std::int64_t i = 0; i < dest; ++i) {
        // The centre of destination pixel i, in ticks from the centre of source pixel 0.
        const std::int64_t centre = (2 * i + 1) * reduced - ticks / 2;
        Span &span = spans[static_cast<std::size_t>(i)];
        span.total = weight(total);
        span.count = 1;
        span.firstWeight = weight(total);
        if (centre <= 0) {
            span.first = 0;
        } else if (centre >= (source - 1) * ticks) {
            span.first = static_cast<int>(source - 1);
        } else {
            span.first = static_cast<int>(centre / ticks);
            const std::int64_t beyond = (centre % ticks) * total / ticks;
            if (beyond != 0) {
                span.count = 2;
                span.lastWeight = weight(beyond);
                span.firstWeight = weight(total - beyond);
            }
        }
    }
}

void axisSpans(int source, int dest, std::vector<Span> &spans)
{
    if (dest <= source)
        reducingSpans(source, dest, spans);
    else
        enlargingSpans(source, dest, spans);
}

// Working memory of one stretch per thread, kept from call to call.
Scratch &threadScratch()
{
    static thread_local Scratch scratch;
    return scratch;
}

// Rows of the source as bytes of 3 (24-bit) or 4 channels. Indexed rows are looked up in the
// colour table into a few cached rows, enough for the rows one destination row uses at once.
class SourceRows
{
public:
    SourceRows(const TBitmap &source, std::array<std::vector<std::uint8_t>, 4> &buffers)
        : m_source(source)
        , m_format(source.GetPixelFormat())
        , m_channels(m_format == PixelFormat::pf24bit ? 3 : 4)
    {
        if (!IsIndexed(m_format))
            return;
        const auto table = source.ColorTable();
        for (std::size_t i = 0; i < table.size() && i < m_palette.size(); ++i)
            m_palette[i] = {table[i].blue, table[i].green, table[i].red, 0};
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            buffers[i].resize(static_cast<std::size_t>(source.Width()) * 4);
            m_slots[i].pixels = buffers[i].data();
        }
    }

    int channels() const { return m_channels; }

    const std::uint8_t *row(int y)
    {
        if (!IsIndexed(m_format))
            return m_source.ScanLine(y);
        ++m_clock;
        Slot *oldest = &m_slots[0];
        for (Slot &slot : m_slots) {
            if (slot.y == y) {
                slot.lastUse = m_clock;
                return slot.pixels;
            }
            if (slot.lastUse < oldest->lastUse)
                oldest = &slot;
        }
        oldest->y = y;
        oldest->lastUse = m_clock;
        expand(m_source.ScanLine(y), oldest->pixels);
        return oldest->pixels;
    }

private:
    struct Slot {
        int y = -1;
        unsigned lastUse = 0;
        std::uint8_t *pixels = nullptr;
    };

    void expand(const std::uint8_t *indexes, std::uint8_t *out) const
    {
        const int width = m_source.Width();
        const int bits = BitsPerPixel(m_format);
        for (int x = 0; x < width; ++x) {
            const auto ux = static_cast<unsigned>(x);
            unsigned index = 0;
            if (bits == 1)
                index = (indexes[ux >> 3] >> (7 - (ux & 7))) & 1u;
            else if (bits == 4)
                index = (ux & 1) ? (indexes[ux >> 1] & 0x0Fu) : (indexes[ux >> 1] >> 4);
            else
                index = indexes[ux];
            std::memcpy(out + 4 * ux, m_palette[index].data(), 4);
        }
    }

    const TBitmap &m_source;
    PixelFormat m_format;
    int m_channels;
    std::array<std::array<std::uint8_t, 4>, 256> m_palette {};
    std::array<Slot, 4> m_slots;
    unsigned m_clock = 0;
};

template <std::size_t Rows>
void weighRowsPlain(std::uint32_t *sums, std::size_t count, const std::uint8_t *const (&rows)[Rows],
    const std::uint32_t (&weights)[Rows])
{
    stretch::weighRowsBody<Rows>(sums, count, rows, weights);
}

void addRowPlain(std::uint16_t *wide, std::size_t count, const std::uint8_t *row, bool first)
{
    stretch::addRowBody(wide, count, row, first);
}

void finishRowsPlain(std::uint32_t *sums, std::size_t count, const std::uint16_t *wide,
    std::uint32_t middleWeight, const std::uint8_t *firstRow, std::uint32_t firstWeight,
    const std::uint8_t *lastRow, std::uint32_t lastWeight, bool accumulate)
{
    stretch::finishRowsBody(
        sums, count, wide, middleWeight, firstRow, firstWeight, lastRow, lastWeight, accumulate);
}

constexpr VerticalLoops plainVertical {
    weighRowsPlain<1>, weighRowsPlain<2>, weighRowsPlain<3>, addRowPlain, finishRowsPlain};

// The vertical pass for one destination row: sums = Σ weight × row over the rows it covers.
// Rows of the same (middle) weight are added in 16 bits first and weighted once per 257 rows.
void sumRows(const VerticalLoops &loops, SourceRows &rows, const Span &span, std::uint32_t *sums,
    std::uint16_t *wide, std::size_t count)
{
    const int first = span.first;
    switch (span.count) {
    case 1:
        loops.weigh1(sums, count, {rows.row(first)}, {span.firstWeight});
        return;
    case 2:
        loops.weigh2(sums, count, {rows.row(first), rows.row(first + 1)},
            {span.firstWeight, span.lastWeight});
        return;
    case 3:
        loops.weigh3(sums, count, {rows.row(first), rows.row(first + 1), rows.row(first + 2)},
            {span.firstWeight, span.middleWeight, span.lastWeight});
        return;
    default:
        break;
    }
    constexpr int Batch = 257;
    const int last = first + span.count - 1;
    bool accumulate = false;
    for (int y = first + 1; y < last; y += Batch) {
        const int end = std::min(y + Batch, last);
        for (int k = y; k < end; ++k)
            loops.addRow(wide, count, rows.row(k), k == y);
        if (end < last) {
            // Not the last batch: weigh it alone, with edge weights of zero.
            loops.finishRows(sums, count, wide, span.middleWeight, rows.row(first), 0,
                rows.row(first), 0, accumulate);
            accumulate = true;
        }
    }
    loops.finishRows(sums, count, wide, span.middleWeight, rows.row(first), span.firstWeight,
        rows.row(last), span.lastWeight, accumulate);
}

// The horizontal pass with plain 64-bit arithmetic, for any totals: each channel of each
// destination pixel is (2n + T) / 2T, n the weighted sum and T the product of the totals.
void sumColumnsPlain(const std::uint32_t *sums, int channels, const std::vector<Span> &spans,
    std::uint32_t rowTotal, std::uint8_t *out, int outStep)
{
    const auto step = static_cast<std::size_t>(channels);
    for (std::size_t x = 0; x < spans.size(); ++x) {
        const Span &span = spans[x];
        const std::uint32_t *pixel = sums + static_cast<std::size_t>(span.first) * step;
        const auto lastPixel = static_cast<std::size_t>(span.count - 1) * step;
        const std::uint64_t total = std::uint64_t {span.total} * rowTotal;
        std::uint8_t *target = out + x * static_cast<std::size_t>(outStep);
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint64_t sum = std::uint64_t {span.firstWeight} * pixel[c];
            if (span.count > 1) {
                std::uint64_t middle = 0;
                for (std::size_t k = step; k < lastPixel; k += step)
                    middle += pixel[k + c];
                sum += middle * span.middleWeight
                    + std::uint64_t {span.lastWeight} * pixel[lastPixel + c];
            }
            target[c] = static_cast<std::uint8_t>((2 * sum + total) / (2 * total));
        }
        if (outStep == 4)
            target[3] = 0;
    }
}

// Whether this build has the AVX2 loops and the processor runs them.
bool vectorKernelsUsable()
{
#if IMAGING_AVX2_KERNELS
    return processorHasAvx2();
#else
    return false;
#endif
}

void stretchPixels(const TBitmap &source, TBitmap &dest, bool vector, Scratch &scratch)
{
    SourceRows rows(source, scratch.expandedRows);
    const int channels = rows.channels();
    axisSpans(source.Width(), dest.Width(), scratch.columns);
    axisSpans(source.Height(), dest.Height(), scratch.lines);
    const auto count
        = static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(channels);
    // Room past the last pixel for a four-channel read of a three-channel row.
    scratch.sums.assign(count + 4, 0);
    scratch.wide.resize(count);
    const int outStep = dest.GetPixelFormat() == PixelFormat::pf32bit ? 4 : 3;
    const VerticalLoops *vertical = &plainVertical;
    std::unique_ptr<HorizontalPass> fast;
#if IMAGING_AVX2_KERNELS
    if (vector) {
        vertical = &stretch::avx2VerticalLoops();
        fast = stretch::avx2Columns(
            scratch.columns, scratch.lines, source.Width(), channels, scratch);
    }
#else
    (void)vector;
#endif
    for (int y = 0; y < dest.Height(); ++y) {
        const Span &line = scratch.lines[static_cast<std::size_t>(y)];
        sumRows(*vertical, rows, line, scratch.sums.data(), scratch.wide.data(), count);
        std::uint8_t *out = dest.ScanLine(y);
        if (fast)
            fast->run(scratch.sums.data(), channels, line.total, out, outStep);
        else
            sumColumnsPlain(
                scratch.sums.data(), channels, scratch.columns, line.total, out, outStep);
    }
}

// Size of the intermediate image along an axis shrunk by more than MaxReduction: a whole
// multiple of the destination size, so the second step averages whole blocks.
int stagedSize(int source, int dest)
{
    if (std::int64_t {source} <= std::int64_t {dest} * MaxReduction)
        return dest;
    const std::int64_t factor
        = (source + std::int64_t {dest} * MaxReduction - 1) / (std::int64_t {dest} * MaxReduction);
    return static_cast<int>(dest * factor);
}

} // namespace

void HalftoneStretchWith(const TBitmap &sourceImage, TBitmap &dest, StretchKernels kernels)
{
    // Holding the source keeps its pixels as they are while dest is written, even when both
    // share them or are the same bitmap.
    const TBitmap source = sourceImage;
    const PixelFormat destFormat = dest.GetPixelFormat();
    if (source.Empty() || dest.Empty() || IsIndexed(destFormat))
        return;
    const bool vector = kernels == StretchKernels::Best && vectorKernelsUsable();
    Scratch &scratch = threadScratch();
    const int middleWidth = stagedSize(source.Width(), dest.Width());
    const int middleHeight = stagedSize(source.Height(), dest.Height());
    if (middleWidth != dest.Width() || middleHeight != dest.Height()) {
        // Averaging the area in two steps adds at most one rounding of the intermediate image.
        TBitmap middle(middleWidth, middleHeight, PixelFormat::pf32bit, TBitmap::Fill::None);
        stretchPixels(source, middle, vector, scratch);
        stretchPixels(middle, dest, vector, scratch);
    } else {
        stretchPixels(source, dest, vector, scratch);
    }
    scratch.releaseIfLarge();
}

} // namespace imaging

void HalftoneStretch(const TBitmap &source, TBitmap &dest)
{
    imaging::HalftoneStretchWith(source, dest, imaging::StretchKernels::Best);
}
