// SPDX-License-Identifier: GPL-3.0-or-later
#include "PngUnfilterSse41.h"

#include "PngUnfilter.h"

#include <immintrin.h>

namespace codecs::png {

namespace {

#define SSE41 __attribute__((target("sse4.1")))
#define SSE41_INLINE __attribute__((target("sse4.1"), always_inline)) inline

// Four pixels of the file, reordered to blue, green, red, alpha (0 for RGB).
template <unsigned Channels>
SSE41_INLINE __m128i loadPixels(const std::uint8_t *from)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    if constexpr (Channels == 4)
        return _mm_shuffle_epi8(
            bytes, _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
    else
        return _mm_shuffle_epi8(
            bytes, _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1));
}

SSE41_INLINE __m128i load(const std::uint8_t *from)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
}

SSE41_INLINE void store(std::uint8_t *to, __m128i pixels)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), pixels);
}

// Where the mask is set, chosen, else otherwise.
SSE41_INLINE __m128i select(__m128i mask, __m128i chosen, __m128i otherwise)
{
    return _mm_blendv_epi8(otherwise, chosen, mask);
}

// Paeth's choice among left, up and upLeft, in 16-bit samples. With p = left + up - upLeft:
// |p - left| = |up - upLeft| needs nothing of this row, |p - up| = |left - upLeft|, and
// |p - upLeft| = |(left - upLeft) + (up - upLeft)|.
SSE41_INLINE __m128i paethPredicted(__m128i left, __m128i up, __m128i upLeft)
{
    const __m128i upStep = _mm_sub_epi16(up, upLeft);
    const __m128i pa = _mm_abs_epi16(upStep);
    const __m128i leftStep = _mm_sub_epi16(left, upLeft);
    const __m128i pb = _mm_abs_epi16(leftStep);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(leftStep, upStep));
    const __m128i notLeft = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i upOrUpLeft = select(_mm_cmpgt_epi16(pb, pc), upLeft, up);
    return select(notLeft, upOrUpLeft, left);
}

// The average and Paeth filters depend on the pixel just rebuilt, so they go one pixel at a time
// along that chain; everything that needs only the row above and the filtered bytes is worked
// out beside it. The four results of a block leave in one store.
template <unsigned Channels>
SSE41 std::size_t averageBlocks(
    const std::uint8_t *filtered, const std::uint8_t *above, std::uint8_t *row, std::size_t blocks)
{
    const __m128i ones = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t block = 0; block < blocks; ++block) {
        __m128i raw = loadPixels<Channels>(filtered + block * 4 * Channels);
        __m128i up = load(above + block * 16);
        __m128i out[4];
        for (__m128i &pixel : out) {
            // (left + up) / 2 in bytes: the rounded-up average less the bit it rounded up.
            const __m128i odd = _mm_and_si128(_mm_xor_si128(left, up), ones);
            left = _mm_add_epi8(raw, _mm_sub_epi8(_mm_avg_epu8(left, up), odd));
            pixel = left;
            raw = _mm_srli_si128(raw, 4);
            up = _mm_srli_si128(up, 4);
        }
        store(row + block * 16,
            _mm_unpacklo_epi64(
                _mm_unpacklo_epi32(out[0], out[1]), _mm_unpacklo_epi32(out[2], out[3])));
    }
    return blocks * 4;
}

template <unsigned Channels>
SSE41 std::size_t paethBlocks(
    const std::uint8_t *filtered, const std::uint8_t *above, std::uint8_t *row, std::size_t blocks)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    // Samples widened to 16 bits, one pixel in the low four lanes.
    __m128i left = zero;
    __m128i upLeft = zero;
    for (std::size_t block = 0; block < blocks; ++block) {
        const __m128i raw8 = loadPixels<Channels>(filtered + block * 4 * Channels);
        const __m128i up8 = load(above + block * 16);
        const __m128i raws[4]
            = {_mm_unpacklo_epi8(raw8, zero), _mm_srli_si128(_mm_unpacklo_epi8(raw8, zero), 8),
                _mm_unpackhi_epi8(raw8, zero), _mm_srli_si128(_mm_unpackhi_epi8(raw8, zero), 8)};
        const __m128i ups[4]
            = {_mm_unpacklo_epi8(up8, zero), _mm_srli_si128(_mm_unpacklo_epi8(up8, zero), 8),
                _mm_unpackhi_epi8(up8, zero), _mm_srli_si128(_mm_unpackhi_epi8(up8, zero), 8)};
        __m128i out[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i up = ups[i];
            const __m128i predicted = paethPredicted(left, up, upLeft);
            left = _mm_and_si128(_mm_add_epi16(predicted, raws[i]), lowBytes);
            upLeft = up;
            out[i] = left;
        }
        store(row + block * 16,
            _mm_packus_epi16(
                _mm_unpacklo_epi64(out[0], out[1]), _mm_unpacklo_epi64(out[2], out[3])));
    }
    return blocks * 4;
}

// Two rows that both use Paeth, the second a pixel behind the first, in one register: the
// chain along each row is long, and two chains side by side take hardly longer than one. (Four
// rows, two such registers side by side, measured no faster: the processor's ports are full.)
template <unsigned Channels>
SSE41 void paethPair(const std::uint8_t *first, const std::uint8_t *second,
    const std::uint8_t *above, std::uint8_t *firstRow, std::uint8_t *secondRow, std::size_t width)
{
    const auto load32 = [](const std::uint8_t *from) {
        std::int32_t word;
        __builtin_memcpy(&word, from, 4);
        return _mm_cvtsi32_si128(word);
    };
    const auto store32 = [](std::uint8_t *to, __m128i pixel) {
        const std::int32_t word = _mm_cvtsi128_si32(pixel);
        __builtin_memcpy(to, &word, 4);
    };
    // A pixel of each row in 32 bits, the first's in the low half, widened to 16-bit samples
    // in blue, green, red, alpha order.
    const __m128i widen = Channels == 4
        ? _mm_setr_epi8(2, -1, 1, -1, 0, -1, 3, -1, 6, -1, 5, -1, 4, -1, 7, -1)
        : _mm_setr_epi8(2, -1, 1, -1, 0, -1, -1, -1, 6, -1, 5, -1, 4, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    __m128i left = zero;      // the first row's pixel x - 1, the second's x - 2
    __m128i twoBack = zero;   // the same a step earlier: the first row's x - 2 is the second's upLeft
    __m128i aboveLeft = zero; // the row above, pixel x - 1
    for (std::size_t x = 0; x < width; ++x) {
        const __m128i second4 = x > 0 ? load32(second + Channels * (x - 1)) : zero;
        const __m128i raw = _mm_shuffle_epi8(_mm_unpacklo_epi32(load32(first + Channels * x), second4), widen);
        const __m128i aboveHere = _mm_unpacklo_epi8(load32(above + 4 * x), zero);
        const __m128i up = _mm_unpacklo_epi64(aboveHere, left);
        const __m128i upLeft = _mm_unpacklo_epi64(aboveLeft, twoBack);
        __m128i rebuilt
            = _mm_and_si128(_mm_add_epi16(paethPredicted(left, up, upLeft), raw), lowBytes);
        if (x == 0) // the second row has no pixel -1; its pixel 0 sees zeros to its left
            rebuilt = _mm_unpacklo_epi64(rebuilt, zero);
        const __m128i packed = _mm_packus_epi16(rebuilt, rebuilt);
        store32(firstRow + 4 * x, packed);
        if (x > 0)
            store32(secondRow + 4 * (x - 1), _mm_srli_si128(packed, 4));
        twoBack = left;
        left = rebuilt;
        aboveLeft = aboveHere;
    }
    unfilterPixelsScalar(4, second, Channels, firstRow, secondRow, width - 1, width);
}

template <unsigned Channels>
SSE41 void unfilterRow(unsigned filter, const std::uint8_t *filtered, std::size_t readable,
    const std::uint8_t *above, std::uint8_t *row, std::size_t width)
{
    // Whole blocks of four pixels whose 16-byte load stays within what may be read; an RGB block
    // uses 12 of them. The scalar loop finishes the row.
    std::size_t blocks = width / 4;
    if (readable < 4 * Channels * blocks + (16 - 4 * Channels))
        blocks = readable < 16 ? 0 : (readable - 16) / (4 * Channels) + 1;
    std::size_t done = 0;
    switch (filter) {
    case 0:
        for (; done < blocks * 4; done += 4)
            store(row + 4 * done, loadPixels<Channels>(filtered + done * Channels));
        break;
    case 1: {
        __m128i previous = _mm_setzero_si128(); // the last pixel rebuilt, in every lane
        for (; done < blocks * 4; done += 4) {
            __m128i pixels = loadPixels<Channels>(filtered + done * Channels);
            pixels = _mm_add_epi8(pixels, _mm_slli_si128(pixels, 4));
            pixels = _mm_add_epi8(pixels, _mm_slli_si128(pixels, 8));
            pixels = _mm_add_epi8(pixels, previous);
            store(row + 4 * done, pixels);
            previous = _mm_shuffle_epi32(pixels, 0xFF);
        }
        break;
    }
    case 2:
        for (; done < blocks * 4; done += 4)
            store(row + 4 * done,
                _mm_add_epi8(
                    loadPixels<Channels>(filtered + done * Channels), load(above + 4 * done)));
        break;
    case 3:
        done = averageBlocks<Channels>(filtered, above, row, blocks);
        break;
    case 4:
        done = paethBlocks<Channels>(filtered, above, row, blocks);
        break;
    default:
        break;
    }
    unfilterPixelsScalar(filter, filtered, Channels, above, row, done, width);
}

} // namespace

void unfilterPaethPairSse41(const std::uint8_t *first, std::size_t stride, unsigned channels,
    const std::uint8_t *above, std::uint8_t *rows, std::size_t rowStride, std::size_t width)
{
    if (channels == 4)
        paethPair<4>(first, first + stride, above, rows, rows + rowStride, width);
    else
        paethPair<3>(first, first + stride, above, rows, rows + rowStride, width);
}

void unfilterRowSse41(unsigned filter, const std::uint8_t *filtered, std::size_t readable,
    unsigned channels, const std::uint8_t *above, std::uint8_t *row, std::size_t width)
{
    if (channels == 4)
        unfilterRow<4>(filter, filtered, readable, above, row, width);
    else
        unfilterRow<3>(filter, filtered, readable, above, row, width);
}

} // namespace codecs::png
