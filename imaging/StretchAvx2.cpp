// SPDX-License-Identifier: GPL-3.0-or-later
#include "StretchAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace imaging::stretch {
namespace {

// The largest total among the spans, or 0 when there are none. avx2Columns needs only the largest
// for each axis, because every divisor is one column total times one row total.
std::uint32_t largestTotal(const std::vector<Span> &spans)
{
    std::uint32_t largest = 0;
    for (const Span &span : spans)
        largest = std::max(largest, span.total);
    return largest;
}

// Loads eight bytes from `at` and zero-extends each into its own 32-bit lane, so one multiply
// weighs eight channels.
__attribute__((target("avx2"), always_inline)) inline __m256i widened(const std::uint8_t *at)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
}

// Written out, as the compiler widens bytes in two steps where one load does it.
template <std::size_t Rows>
__attribute__((target("avx2"))) void weighRowsAvx2(std::uint32_t *sums, std::size_t count,
    const std::uint8_t *const (&rows)[Rows], const std::uint32_t (&weights)[Rows])
{
    // Each row's weight is broadcast to all eight lanes once, outside the loop over channels.
    __m256i factors[Rows];
    for (std::size_t k = 0; k < Rows; ++k)
        factors[k] = _mm256_set1_epi32(static_cast<int>(weights[k]));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Since i steps by 8, this runs on every eighth iteration, giving one prefetch per 64
        // channels.
        if (i % 64 == 0) {
            // The row after the last one here, which the next destination row reads. Only an
            // address to the processor: past the image it fetches nothing and cannot fault.
            const auto ahead = reinterpret_cast<std::uintptr_t>(rows[Rows - 1] + i) + count;
            _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
        }
        // Each byte is multiplied by its row's weight and the products are added lane by lane.
        // mullo keeps the low 32 bits, the same as the unsigned scalar arithmetic of the tail.
        __m256i sum = _mm256_mullo_epi32(widened(rows[0] + i), factors[0]);
        for (std::size_t k = 1; k < Rows; ++k)
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(widened(rows[k] + i), factors[k]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + i), sum);
    }
    // The last count % 8 channels are weighed one at a time with the same arithmetic as the vector
    // loop.
    for (; i < count; ++i) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < Rows; ++k)
            sum += weights[k] * rows[k][i];
        sums[i] = sum;
    }
}

// addRowBody compiled under the avx2 target, so the compiler may vectorise it with AVX2
// instructions from the same source as the plain build.
__attribute__((target("avx2"))) void addRowAvx2(
    std::uint16_t *wide, std::size_t count, const std::uint8_t *row, bool first)
{
    addRowBody(wide, count, row, first);
}

// As addRowAvx2, for finishRowsBody.
__attribute__((target("avx2"))) void finishRowsAvx2(std::uint32_t *sums, std::size_t count,
    const std::uint16_t *wide, std::uint32_t middleWeight, const std::uint8_t *firstRow,
    std::uint32_t firstWeight, const std::uint8_t *lastRow, std::uint32_t lastWeight,
    bool accumulate)
{
    finishRowsBody(
        sums, count, wide, middleWeight, firstRow, firstWeight, lastRow, lastWeight, accumulate);
}

// Loads four 32-bit sums from `at`. With three channels, the fourth lane is the next pixel's first
// channel, and pack drops that lane from every output.
__attribute__((target("avx2"), always_inline)) inline __m128i loadPixel(const std::uint32_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// Multiplies each of the four lanes by factor, keeping the low 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m128i times(
    __m128i value, std::uint32_t factor)
{
    return _mm_mullo_epi32(value, _mm_set1_epi32(static_cast<int>(factor)));
}

// Eight 32-bit values, unaligned: the four lanes of one pixel followed by the four of the next.
__attribute__((target("avx2"), always_inline)) inline __m256i loadEight(const std::int32_t *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// Rounds n / T to nearest, halves up: an estimate in single precision is at most one off, and
// the exact remainder 2(n − qT), which fits 32 bits here, tells which way.
__attribute__((target("avx2"), always_inline)) inline __m256i roundedQuotient(
    __m256i sum, __m256i total, __m256 inverse)
{
    // The estimate is n × (1 / T) + 0.5, converted with truncation toward zero.
    __m256i quotient = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), inverse), _mm256_set1_ps(0.5F)));
    // Example with T = 2 and n = 7. If the estimate comes out as 3, twice = 2(7 − 6) = 2, which
    // exceeds T − 1 = 1, so one is added and the result is 4. If it comes out as 4, twice = −2 is
    // not below −T = −2, so 4 stays and the half rounds up.
    const __m256i twice
        = _mm256_slli_epi32(_mm256_sub_epi32(sum, _mm256_mullo_epi32(quotient, total)), 1);
    // A compare yields −1 where it holds, so subtracting it adds one wherever twice ≥ T, that is,
    // where the remainder is at least half of T.
    quotient = _mm256_sub_epi32(
        quotient, _mm256_cmpgt_epi32(twice, _mm256_sub_epi32(total, _mm256_set1_epi32(1))));
    // Adding the compare subtracts one wherever twice < −T, that is, where the estimate was one
    // too high.
    return _mm256_add_epi32(
        quotient, _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), total), twice));
}

// The horizontal pass with AVX2, for stretches whose totals multiply to less than 2^23, so that
// every sum fits a signed 32-bit lane: one pixel's four channels per 128-bit lane, two pixels
// at a time for the division.
class ColumnsAvx2 final : public HorizontalPass
{
public:
    // The tables are bound to the vectors in scratch and filled here. So scratch must outlive the
    // pass, and building another pass from the same scratch rewrites the tables this one reads.
    ColumnsAvx2(const std::vector<Span> &spans, int sourceWidth, int channels, Scratch &scratch)
        : m_spans(scratch.pairedColumns)
        , m_width(static_cast<int>(spans.size()))
        , m_offsets(scratch.offsets)
        , m_weights(scratch.weights)
        , m_totals(scratch.totals)
        , m_inverses(scratch.inverses)
        , m_quotients(scratch.quotients)
    {
        // A copy in scratch.pairedColumns that reuses that vector's memory, so the padding below
        // leaves the caller's spans unchanged.
        m_spans = spans;
        // Clearing keeps each vector's capacity from the previous stretch. m_quotients is resized
        // instead, since every entry is written before it is read.
        m_offsets.clear();
        m_weights.clear();
        m_totals.clear();
        m_inverses.clear();
        // An odd width repeats its last pixel, so every pair is whole.
        if (m_spans.size() % 2 != 0)
            m_spans.push_back(m_spans.back());
        // Totals and inverses are stored once per channel lane, so loadEight at 4 × x reads pixels
        // x and x + 1 together; for x = 2 it reads entries 8 to 15.
        for (const Span &span : m_spans) {
            for (int lane = 0; lane < 4; ++lane) {
                m_totals.push_back(static_cast<std::int32_t>(span.total));
                m_inverses.push_back(1.0F / static_cast<float>(span.total));
            }
            m_taps = std::max(m_taps, span.count);
            m_uniform = m_uniform && span.total == m_spans[0].total;
        }
        m_quotients.resize(m_totals.size());
        // Fixed windows are used only for up to four taps, and only when a window of m_taps pixels
        // fits inside the source row. Otherwise m_taps is reset to 0 and run takes the general
        // divide, which walks each span itself.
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
                    // Clamped so the window [start, start + m_taps) ends inside the row. With a
                    // width of 10, three taps and a span at 9 of count 1, start is 7, and only tap
                    // 2 (index 0) gets firstWeight.
                    const int start = std::min(span.first, sourceWidth - m_taps);
                    // One offset per pixel, the left pixel of the pair before the right, already
                    // multiplied by channels, because divideFixed reads offsets[x] and offsets[x +
                    // 1].
                    if (k == 0)
                        m_offsets.push_back(start * channels);
                    // The tap's position within the span. Taps before the span (negative) or past
                    // it (count or more) keep weight 0. Index 0 is tested first, so a span of
                    // count 1 uses only firstWeight.
                    const int index = start + k - span.first;
                    std::uint32_t weight = 0;
                    if (index == 0)
                        weight = span.firstWeight;
                    else if (index == span.count - 1)
                        weight = span.lastWeight;
                    else if (index > 0 && index < span.count)
                        weight = span.middleWeight;
                    // Eight entries per pair and tap, four for the left pixel and then four for
                    // the right, which is the order divideFixed walks with its step of 8.
                    for (int lane = 0; lane < 4; ++lane)
                        m_weights.push_back(static_cast<std::int32_t>(weight));
                }
            }
        }
    }

    // A channel's sum is at most 255 × column total × row total. With that product of totals below
    // 2^23, the sum stays under 255 × 2^23 < 2^31, so it fits a signed lane, and so does every
    // divisor.
    static bool fits(std::uint32_t largestX, std::uint32_t largestY)
    {
        return std::uint64_t {largestX} * largestY < (std::uint64_t {1} << 23);
    }

    // Quotients for every pair, including the padding pixel, are all computed before pack writes
    // any byte of out.
    void run(const std::uint32_t *sums, int channels, std::uint32_t rowTotal, std::uint8_t *out,
        int outStep) override
    {
        // The Uniform choice is made once per row, so the per-pair loops carry no branch on it.
        if (m_uniform)
            divideAny<true>(sums, channels, rowTotal);
        else
            divideAny<false>(sums, channels, rowTotal);
        pack(out, outStep);
    }

private:
    static constexpr int MaxFixedTaps = 4;

    // The general path. firstWeight applies to the first pixel, the middle pixels are added
    // unweighted and then multiplied once by middleWeight, and lastWeight applies to the last
    // pixel. For count 4 this gives f·p0 + m·(p1 + p2) + l·p3, and count 1 gives f·p0 alone.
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

    // When Uniform, a single total (the shared span total times rowTotal) is set in every lane.
    // Otherwise the lanes hold the pair's own totals times rowTotal, with each inverse formed as
    // the product of two reciprocals.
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
        // Used for the whole row when Uniform; otherwise it is replaced for each pair below.
        Divisor by = divisor<Uniform>(0, rowTotal);
        for (std::size_t x = 0; x < width; x += 2) {
            // Pixel x goes in the low 128 bits and pixel x + 1 in the high, matching the layout of
            // the totals and quotients.
            const __m256i sum
                = _mm256_inserti128_si256(_mm256_castsi128_si256(pixelSum(sums, step, spans[x])),
                    pixelSum(sums, step, spans[x + 1]), 1);
            if constexpr (!Uniform)
                by = divisor<Uniform>(x, rowTotal);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(quotients + 4 * x),
                roundedQuotient(sum, by.total, by.inverse));
        }
    }

    // Every pixel reads m_taps source pixels from its offset, whatever the length of its span; the
    // zero weights cancel the pixels outside the span.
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
            // The offsets are already multiplied by channels, so they index sums directly.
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

    // An m_taps of 0 (too many taps, or a window wider than the source) goes to the general
    // divide; values 1 to 4 pick a loop unrolled for that count.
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
        // The unsigned saturating packs clamp each quotient to the range 0 to 255 on the way down.
        const __m256i bytes = _mm256_packus_epi16(words, moreWords);
        // Traced through: words holds p0 and p2 in its low half and p1 and p3 in its high half.
        // After both packs, the 32-bit elements are p0, p2, p4, p6, p1, p3, p5, p7, and this
        // permute picks elements 0, 4, 1, 5 and so on, giving p0 to p7 in order.
        return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }

    __attribute__((target("avx2"))) void pack(std::uint8_t *out, int outStep) const
    {
        int x = 0;
        // At four bytes a pixel, each store writes eight pixels, and the mask sets each pixel's
        // fourth byte to 0, as the tail does.
        if (outStep == 4) {
            const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
            for (; x + 8 <= m_width; x += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x),
                    _mm256_and_si256(
                        packEight(&m_quotients[static_cast<std::size_t>(4 * x)]), colour));
        } else {
            // Keeps bytes 0 to 2 of each of the four pixels in a half, 12 bytes in all, and zeroes
            // the last four through index −1.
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
        // Handles the pixels the vector loops left, or the whole of a narrow row. The bound is
        // m_width, which excludes the repeated pixel, so that pixel is never written.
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
    // Per pixel, four channel quotients, sized for the padded width.
    std::vector<std::int32_t> &m_quotients;
};

} // namespace

// A single table for the program's lifetime: the weigh loops for one to three rows, plus the two
// shared bodies built for AVX2.
const VerticalLoops &avx2VerticalLoops()
{
    static constexpr VerticalLoops loops {
        weighRowsAvx2<1>, weighRowsAvx2<2>, weighRowsAvx2<3>, addRowAvx2, finishRowsAvx2};
    return loops;
}

// Every column total is at most the largest column total, and every row total at most the largest
// line total, so one check of the two maxima covers every divisor the pass will form.
std::unique_ptr<HorizontalPass> avx2Columns(const std::vector<Span> &columns,
    const std::vector<Span> &lines, int sourceWidth, int channels, Scratch &scratch)
{
    if (!ColumnsAvx2::fits(largestTotal(columns), largestTotal(lines)))
        return nullptr;
    return std::make_unique<ColumnsAvx2>(columns, sourceWidth, channels, scratch);
}

} // namespace imaging::stretch
