#include "HalftoneStretch.h"

#include "StretchKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

// The stretch is separable. For each destination row the source rows it covers are summed with
// their whole-number weights (the vertical pass), then the columns of that sum row are summed the
// same way (the horizontal pass) and divided by the product of the two totals, rounding halves
// up. Every sum is exact, so a reduced pixel is the correctly rounded mean of the area it covers.

namespace imaging {
namespace {

// Weights count "ticks". Along a reduced axis a destination pixel is s ticks long and a source
// pixel d ticks (the two sizes over their greatest common divisor), so the weights are exact and
// sum to s. An axis needing more ticks than this gets weights scaled down to about this many,
// which keeps every axis total below 2^22: a row of sums within 32 bits, a pixel's within 52.
constexpr std::int64_t MaxTicks = std::int64_t {1} << 20;

// An axis shrunk by more than this goes through an intermediate image first, so that no
// destination pixel sums more than this many source pixels along one axis.
constexpr std::int64_t MaxReduction = std::int64_t {1} << 20;

// The part of the source one destination index takes along one axis.
struct Span {
    int first = 0; // first source index
    int count = 0; // source indices covered, at least 1
    std::uint32_t firstWeight = 0;
    std::uint32_t middleWeight = 0; // of each index between the first and the last
    std::uint32_t lastWeight = 0;   // used when count > 1
    std::uint32_t total = 0;        // all the weights added up
};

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

// Working memory of one stretch, kept from call to call: giving a few hundred kilobytes back
// to the system and faulting them in again costs more than many a small stretch itself.
struct Scratch {
    std::vector<Span> columns, lines, pairedColumns;
    std::vector<std::uint32_t> sums;
    std::vector<std::uint16_t> wide;
    std::array<std::vector<std::uint8_t>, 4> expandedRows;
    std::vector<std::int32_t> offsets, weights, totals, quotients;
    std::vector<float> inverses;

    static Scratch &get()
    {
        static thread_local Scratch scratch;
        return scratch;
    }

    // What a stretch of a very wide source needed is not kept.
    void releaseIfLarge()
    {
        if (sums.capacity() * sizeof(std::uint32_t) + weights.capacity() * sizeof(std::int32_t)
            > (std::size_t {4} << 20))
            *this = Scratch();
    }
};

std::uint32_t largestTotal(const std::vector<Span> &spans)
{
    std::uint32_t largest = 0;
    for (const Span &span : spans)
        largest = std::max(largest, span.total);
    return largest;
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

// The loops of the vertical pass, written once and compiled twice below: for any x86-64 and
// for AVX2, where the compiler widens eight channels at a time. `sums` and `wide` hold one
// value per channel of a source row.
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

template <std::size_t Rows>
void weighRowsPlain(std::uint32_t *sums, std::size_t count, const std::uint8_t *const (&rows)[Rows],
    const std::uint32_t (&weights)[Rows])
{
    weighRowsBody<Rows>(sums, count, rows, weights);
}

__attribute__((target("avx2"), always_inline)) inline __m256i widened(const std::uint8_t *at)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
}

// Written out, as the compiler widens bytes in two steps where one load does it.
template <std::size_t Rows>
__attribute__((target("avx2"))) void weighRowsAvx2(std::uint32_t *sums, std::size_t count,
    const std::uint8_t *const (&rows)[Rows], const std::uint32_t (&weights)[Rows])
{
    __m256i factors[Rows];
    for (std::size_t k = 0; k < Rows; ++k)
        factors[k] = _mm256_set1_epi32(static_cast<int>(weights[k]));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        if (i % 64 == 0) {
            // The row after the last one here, which the next destination row reads. Only an
            // address to the processor: past the image it fetches nothing and cannot fault.
            const auto ahead = reinterpret_cast<std::uintptr_t>(rows[Rows - 1] + i) + count;
            _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
        }
        __m256i sum = _mm256_mullo_epi32(widened(rows[0] + i), factors[0]);
        for (std::size_t k = 1; k < Rows; ++k)
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(widened(rows[k] + i), factors[k]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i), sum);
    }
    for (; i < count; ++i) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < Rows; ++k)
            sum += weights[k] * rows[k][i];
        sums[i] = sum;
    }
}

void addRowPlain(std::uint16_t *wide, std::size_t count, const std::uint8_t *row, bool first)
{
    addRowBody(wide, count, row, first);
}

__attribute__((target("avx2"))) void addRowAvx2(
    std::uint16_t *wide, std::size_t count, const std::uint8_t *row, bool first)
{
    addRowBody(wide, count, row, first);
}

void finishRowsPlain(std::uint32_t *sums, std::size_t count, const std::uint16_t *wide,
    std::uint32_t middleWeight, const std::uint8_t *firstRow, std::uint32_t firstWeight,
    const std::uint8_t *lastRow, std::uint32_t lastWeight, bool accumulate)
{
    finishRowsBody(
        sums, count, wide, middleWeight, firstRow, firstWeight, lastRow, lastWeight, accumulate);
}

__attribute__((target("avx2"))) void finishRowsAvx2(std::uint32_t *sums, std::size_t count,
    const std::uint16_t *wide, std::uint32_t middleWeight, const std::uint8_t *firstRow,
    std::uint32_t firstWeight, const std::uint8_t *lastRow, std::uint32_t lastWeight,
    bool accumulate)
{
    finishRowsBody(
        sums, count, wide, middleWeight, firstRow, firstWeight, lastRow, lastWeight, accumulate);
}

constexpr VerticalLoops plainVertical {
    weighRowsPlain<1>, weighRowsPlain<2>, weighRowsPlain<3>, addRowPlain, finishRowsPlain};
constexpr VerticalLoops avx2Vertical {
    weighRowsAvx2<1>, weighRowsAvx2<2>, weighRowsAvx2<3>, addRowAvx2, finishRowsAvx2};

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

__attribute__((target("avx2"), always_inline)) inline __m128i loadPixel(const std::uint32_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

__attribute__((target("avx2"), always_inline)) inline __m128i times(
    __m128i value, std::uint32_t factor)
{
    return _mm_mullo_epi32(value, _mm_set1_epi32(static_cast<int>(factor)));
}

__attribute__((target("avx2"), always_inline)) inline __m256i loadEight(const std::int32_t *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// Rounds n / T to nearest, halves up: an estimate in single precision is at most one off, and
// the exact remainder 2(n − qT), which fits 32 bits here, tells which way.
__attribute__((target("avx2"), always_inline)) inline __m256i roundedQuotient(
    __m256i sum, __m256i total, __m256 inverse)
{
    __m256i quotient = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), inverse), _mm256_set1_ps(0.5F)));
    const __m256i twice
        = _mm256_slli_epi32(_mm256_sub_epi32(sum, _mm256_mullo_epi32(quotient, total)), 1);
    quotient = _mm256_sub_epi32(
        quotient, _mm256_cmpgt_epi32(twice, _mm256_sub_epi32(total, _mm256_set1_epi32(1))));
    return _mm256_add_epi32(
        quotient, _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), total), twice));
}

// The horizontal pass with AVX2, for stretches whose totals multiply to less than 2^23, so that
// every sum fits a signed 32-bit lane: one pixel's four channels per 128-bit lane, two pixels
// at a time for the division.
class ColumnsAvx2
{
public:
    ColumnsAvx2(const std::vector<Span> &spans, int sourceWidth, int channels, Scratch &scratch)
        : m_spans(scratch.pairedColumns)
        , m_width(static_cast<int>(spans.size()))
        , m_offsets(scratch.offsets)
        , m_weights(scratch.weights)
        , m_totals(scratch.totals)
        , m_inverses(scratch.inverses)
        , m_quotients(scratch.quotients)
    {
        m_spans = spans;
        m_offsets.clear();
        m_weights.clear();
        m_totals.clear();
        m_inverses.clear();
        // An odd width repeats its last pixel, so every pair is whole.
        if (m_spans.size() % 2 != 0)
            m_spans.push_back(m_spans.back());
        for (const Span &span : m_spans) {
            for (int lane = 0; lane < 4; ++lane) {
                m_totals.push_back(static_cast<std::int32_t>(span.total));
                m_inverses.push_back(1.0F / static_cast<float>(span.total));
            }
            m_taps = std::max(m_taps, span.count);
            m_uniform = m_uniform && span.total == m_spans[0].total;
        }
        m_quotients.resize(m_totals.size());
        if (m_taps > MaxFixedTaps || m_taps > sourceWidth) {
            m_taps = 0;
            return;
        }
        // Every pixel reads the same number of source pixels from a window that stays inside
        // the row, with zero weights where its span does not reach: no branches per pixel.
        for (std::size_t x = 0; x < m_spans.size(); x += 2) {
            for (int k = 0; k < m_taps; ++k) {
                for (std::size_t half = 0; half < 2; ++half) {
                    const Span &span = m_spans[x + half];
                    const int start = std::min(span.first, sourceWidth - m_taps);
                    if (k == 0)
                        m_offsets.push_back(start * channels);
                    const int index = start + k - span.first;
                    std::uint32_t weight = 0;
                    if (index == 0)
                        weight = span.firstWeight;
                    else if (index == span.count - 1)
                        weight = span.lastWeight;
                    else if (index > 0 && index < span.count)
                        weight = span.middleWeight;
                    for (int lane = 0; lane < 4; ++lane)
                        m_weights.push_back(static_cast<std::int32_t>(weight));
                }
            }
        }
    }

    static bool fits(std::uint32_t largestX, std::uint32_t largestY)
    {
        return std::uint64_t {largestX} * largestY < (std::uint64_t {1} << 23);
    }

    void run(const std::uint32_t *sums, int channels, std::uint32_t rowTotal, std::uint8_t *out,
        int outStep)
    {
        if (m_uniform)
            divideAny<true>(sums, channels, rowTotal);
        else
            divideAny<false>(sums, channels, rowTotal);
        pack(out, outStep);
    }

private:
    static constexpr int MaxFixedTaps = 4;

    __attribute__((target("avx2"))) static __m128i pixelSum(
        const std::uint32_t *sums, std::size_t channels, const Span &span)
    {
        const std::uint32_t *pixel = sums + static_cast<std::size_t>(span.first) * channels;
        __m128i sum = times(loadPixel(pixel), span.firstWeight);
        if (span.count > 1) {
            const std::uint32_t *lastPixel
                = pixel + static_cast<std::size_t>(span.count - 1) * channels;
            __m128i middle = _mm_setzero_si128();
            for (const std::uint32_t *at = pixel + channels; at < lastPixel; at += channels)
                middle = _mm_add_epi32(middle, loadPixel(at));
            sum = _mm_add_epi32(sum, times(middle, span.middleWeight));
            sum = _mm_add_epi32(sum, times(loadPixel(lastPixel), span.lastWeight));
        }
        return sum;
    }

    // T and 1 / T of a pair of pixels in eight lanes, for a row whose weights total rowTotal.
    struct Divisor {
        __m256i total;
        __m256 inverse;
    };

    template <bool Uniform>
    __attribute__((target("avx2"), always_inline)) Divisor divisor(
        std::size_t x, std::uint32_t rowTotal) const
    {
        if constexpr (Uniform) {
            const std::uint32_t total = m_spans[0].total * rowTotal;
            return {_mm256_set1_epi32(static_cast<int>(total)),
                _mm256_set1_ps(1.0F / static_cast<float>(total))};
        } else {
            return {_mm256_mullo_epi32(
                        loadEight(&m_totals[4 * x]), _mm256_set1_epi32(static_cast<int>(rowTotal))),
                _mm256_mul_ps(_mm256_loadu_ps(&m_inverses[4 * x]),
                    _mm256_set1_ps(1.0F / static_cast<float>(rowTotal)))};
        }
    }

    template <bool Uniform>
    __attribute__((target("avx2"))) void divide(
        const std::uint32_t *sums, int channels, std::uint32_t rowTotal)
    {
        const auto step = static_cast<std::size_t>(channels);
        const Span *spans = m_spans.data();
        std::int32_t *quotients = m_quotients.data();
        const std::size_t width = m_spans.size();
        Divisor by = divisor<Uniform>(0, rowTotal);
        for (std::size_t x = 0; x < width; x += 2) {
            const __m256i sum
                = _mm256_inserti128_si256(_mm256_castsi128_si256(pixelSum(sums, step, spans[x])),
                    pixelSum(sums, step, spans[x + 1]), 1);
            if constexpr (!Uniform)
                by = divisor<Uniform>(x, rowTotal);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(quotients + 4 * x),
                roundedQuotient(sum, by.total, by.inverse));
        }
    }

    template <int Taps, bool Uniform>
    __attribute__((target("avx2"))) void divideFixed(
        const std::uint32_t *sums, int channels, std::uint32_t rowTotal)
    {
        const auto step = static_cast<std::size_t>(channels);
        const std::int32_t *weights = m_weights.data();
        const std::int32_t *offsets = m_offsets.data();
        std::int32_t *quotients = m_quotients.data();
        const std::size_t width = m_spans.size();
        Divisor by = divisor<Uniform>(0, rowTotal);
        for (std::size_t x = 0; x < width; x += 2) {
            const std::uint32_t *left = sums + offsets[x];
            const std::uint32_t *right = sums + offsets[x + 1];
            __m256i sum = _mm256_setzero_si256();
            for (std::size_t k = 0; k < Taps; ++k) {
                const __m256i pixels
                    = _mm256_inserti128_si256(_mm256_castsi128_si256(loadPixel(left + k * step)),
                        loadPixel(right + k * step), 1);
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(pixels, loadEight(weights)));
                weights += 8;
            }
            if constexpr (!Uniform)
                by = divisor<Uniform>(x, rowTotal);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(quotients + 4 * x),
                roundedQuotient(sum, by.total, by.inverse));
        }
    }

    template <bool Uniform>
    void divideAny(const std::uint32_t *sums, int channels, std::uint32_t rowTotal)
    {
        switch (m_taps) {
        case 1:
            return divideFixed<1, Uniform>(sums, channels, rowTotal);
        case 2:
            return divideFixed<2, Uniform>(sums, channels, rowTotal);
        case 3:
            return divideFixed<3, Uniform>(sums, channels, rowTotal);
        case 4:
            return divideFixed<4, Uniform>(sums, channels, rowTotal);
        default:
            return divide<Uniform>(sums, channels, rowTotal);
        }
    }

    // Packs eight pixels' channels from 32 bits to bytes, in pixel order.
    __attribute__((target("avx2"))) static __m256i packEight(const std::int32_t *quotients)
    {
        // Pairs hold pixels (0, 1), (2, 3) …, one per 128-bit half; the packs interleave halves.
        const __m256i words = _mm256_packus_epi32(loadEight(quotients), loadEight(quotients + 8));
        const __m256i moreWords
            = _mm256_packus_epi32(loadEight(quotients + 16), loadEight(quotients + 24));
        const __m256i bytes = _mm256_packus_epi16(words, moreWords);
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }

    __attribute__((target("avx2"))) void pack(std::uint8_t *out, int outStep) const
    {
        int x = 0;
        if (outStep == 4) {
            const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
            for (; x + 8 <= m_width; x += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x),
                    _mm256_and_si256(
                        packEight(&m_quotients[static_cast<std::size_t>(4 * x)]), colour));
        } else {
            const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1,
                -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
            // Each half stores 16 bytes of which 12 count; the spare 4 are overwritten by the
            // next store, so stop while two more pixels remain to take them.
            for (; x + 10 <= m_width; x += 8) {
                const __m256i bytes = _mm256_shuffle_epi8(
                    packEight(&m_quotients[static_cast<std::size_t>(4 * x)]), compact);
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(out + 3 * x), _mm256_castsi256_si128(bytes));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x + 12),
                    _mm256_extracti128_si256(bytes, 1));
            }
        }
        for (; x < m_width; ++x) {
            std::uint8_t *target = out + x * outStep;
            for (int c = 0; c < 3; ++c)
                target[c]
                    = static_cast<std::uint8_t>(m_quotients[static_cast<std::size_t>(4 * x + c)]);
            if (outStep == 4)
                target[3] = 0;
        }
    }

    std::vector<Span> &m_spans;
    int m_width;                          // without the repeated pixel
    int m_taps = 0;                       // source pixels every destination pixel reads, or 0
    bool m_uniform = true;                // all pixels have the same total
    std::vector<std::int32_t> &m_offsets; // per pixel, where its window starts in the sums
    std::vector<std::int32_t> &m_weights; // per pair and tap, each pixel's weight four times
    std::vector<std::int32_t> &m_totals;  // per pixel, four times
    std::vector<float> &m_inverses;       // per pixel, four times
    std::vector<std::int32_t> &m_quotients;
};

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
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
    const VerticalLoops &vertical = vector ? avx2Vertical : plainVertical;
    std::optional<ColumnsAvx2> fast;
    if (vector && ColumnsAvx2::fits(largestTotal(scratch.columns), largestTotal(scratch.lines)))
        fast.emplace(scratch.columns, source.Width(), channels, scratch);
    for (int y = 0; y < dest.Height(); ++y) {
        const Span &line = scratch.lines[static_cast<std::size_t>(y)];
        sumRows(vertical, rows, line, scratch.sums.data(), scratch.wide.data(), count);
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
    const bool vector = kernels == StretchKernels::Best && hasAvx2();
    Scratch &scratch = Scratch::get();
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
