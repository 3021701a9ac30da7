// SPDX-License-Identifier: GPL-3.0-or-later
#include "PixelPack.h"

#include "Errors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace graphics {

namespace {

// Target size of a band. Bands hold whole rows, so Pack takes BandBytes / rowBytes rows a band, at
// least one: a 1920-pixel 32-bit row of 7680 bytes gives 136 rows, or 1,044,480 bytes.
constexpr std::size_t BandBytes = std::size_t {1} << 20;

// Rounds up to a whole number of pages: with 4096-byte pages, 5000 becomes 8192 and 0 stays 0. The
// page size is read once and kept in a function-local static.
std::size_t pageRounded(std::size_t length)
{
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

// One functor with an overload per context type, so both thread-local unique_ptrs below share a
// deleter type.
struct ContextDeleter {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

// One context per thread: packing and unpacking run on the worker and on the GUI thread at once.
ZSTD_CCtx *compressor()
{
    // Made on the thread's first call and freed when the thread ends. If creation fails, the
    // pointer stays null and every later call on that thread throws again.
    thread_local std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
    if (!context)
        throw std::bad_alloc();
    return context.get();
}

ZSTD_DCtx *decompressor()
{
    thread_local std::unique_ptr<ZSTD_DCtx, ContextDeleter> context(ZSTD_createDCtx());
    if (!context)
        throw std::bad_alloc();
    return context.get();
}

// Each byte minus the same byte of the pixel to its left; the first pixel stays as it is.
void differenceRow(const std::uint8_t *row, std::uint8_t *out, std::size_t length, std::size_t step)
{
    // The first pixel has no left neighbour and is copied as it is. The min keeps a row shorter
    // than one pixel inside its length.
    const std::size_t head = std::min(step, length);
    std::memcpy(out, row, head);
    std::size_t i = head;
#if defined(__SSE2__)
    // Four 32-bit pixels a pass. The left load at i - 4 stays in the row because i starts at 4.
    // Byte subtraction wraps mod 256, as the scalar loop does: 10 after 200 becomes 66.
    if (step == 4)
        for (; i + 16 <= length; i += 16) {
            const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i - 4));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_sub_epi8(value, left));
        }
#endif
    // Finishes what the vector loop left and does all of a 24-bit row. Padding bytes at the row
    // end are differenced too, and Unpack restores them the same way.
    for (; i < length; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
}

void differenceRows(
    const std::uint8_t *rows, std::uint8_t *out, int count, std::size_t rowBytes, std::size_t step)
{
    // Each row is differenced on its own, so every row starts from a raw pixel and can be restored
    // without the row above.
    for (int y = 0; y < count; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * rowBytes;
        differenceRow(rows + at, out + at, rowBytes, step);
    }
}

// Undoes differenceRow in place: a running sum per byte lane.
void undoDifferenceRow(std::uint8_t *row, std::size_t length, std::size_t step)
{
    std::size_t i = step;
#if defined(__SSE2__)
    // Elsewhere the byte loop below does the whole row.
    if (step == 4 && length >= 16) {
        // Four pixels at a time: two shifted adds make the running sum inside the vector, then
        // the last pixel of the previous vector is added to all four.
        __m128i carry = _mm_setzero_si128();
        // The loop starts at byte 0. The first pixel's lane only receives the carry, which is zero
        // for the first vector, so it keeps its stored value.
        for (i = 0; i + 16 <= length; i += 16) {
            __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            // Prefix sum over pixel lanes d0..d3. Shifting by one pixel and adding gives d0,
            // d0+d1, d1+d2, d2+d3. Shifting by two pixels and adding then gives d0, d0+d1,
            // d0+d1+d2, d0+d1+d2+d3.
            value = _mm_add_epi8(value, _mm_slli_si128(value, 4));
            value = _mm_add_epi8(value, _mm_slli_si128(value, 8));
            value = _mm_add_epi8(value, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), value);
            // Broadcasts the last restored pixel (32-bit lane 3) to all four lanes, to be added to
            // the next vector.
            carry = _mm_shuffle_epi32(value, 0xFF);
        }
    }
#endif
    // Must run left to right: each byte adds its neighbour after that neighbour has been restored
    // in place.
    for (; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
}

// The bytes of count 32-bit pixels, one plane a channel: every first byte, then every second...
void toPlanes(const std::uint8_t *pixels, std::uint8_t *planes, std::size_t count)
{
    // planes needs room for 4 * count bytes: count bytes for each channel, in channel order.
    std::uint8_t *plane[4] = {planes, planes + count, planes + 2 * count, planes + 3 * count};
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: each channel masked out of its 32-bit lanes and narrowed twice.
    const __m128i low = _mm_set1_epi32(0xFF);
    // quad[k] holds pixels i+4k to i+4k+3. After the mask each 32-bit lane holds one channel byte,
    // 0 to 255. Both the signed and the unsigned saturating packs leave such values unchanged, and
    // they keep pixel order, so 16 bytes of one channel are stored in a row.
    for (; i + 16 <= count; i += 16) {
        __m128i quad[4];
        for (std::size_t k = 0; k < 4; ++k)
            quad[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + (i + 4 * k) * 4));
        for (int channel = 0; channel < 4; ++channel) {
            __m128i lane[4];
            for (int k = 0; k < 4; ++k)
                lane[k] = _mm_and_si128(_mm_srli_epi32(quad[k], 8 * channel), low);
            const __m128i words
                = _mm_packs_epi32(lane[0], lane[1]); // values below 256 pass unchanged
            const __m128i words2 = _mm_packs_epi32(lane[2], lane[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(plane[channel] + i),
                _mm_packus_epi16(words, words2));
        }
    }
#endif
    // Tail of fewer than 16 pixels, or every pixel without SSE2.
    for (; i < count; ++i)
        for (int channel = 0; channel < 4; ++channel)
            plane[channel][i] = pixels[i * 4 + static_cast<std::size_t>(channel)];
}

// Undoes toPlanes.
void fromPlanes(const std::uint8_t *planes, std::uint8_t *pixels, std::size_t count)
{
    // Reads 4 * count bytes of planes and writes count 32-bit pixels.
    const std::uint8_t *plane[4] = {planes, planes + count, planes + 2 * count, planes + 3 * count};
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto load = [&](int channel) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane[channel] + i));
    };
    const auto store = [&](std::size_t at, __m128i value) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + at * 4), value);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i first = load(0), second = load(1), third = load(2), fourth = load(3);
        // Byte unpacks pair channel 0 with channel 1, and channel 2 with channel 3, for pixels 0-7
        // (low) and 8-15 (high). The 16-bit unpacks below then join the pairs into whole pixels,
        // four a store.
        const __m128i pairsLow = _mm_unpacklo_epi8(first, second);
        const __m128i pairsHigh = _mm_unpackhi_epi8(first, second);
        const __m128i restLow = _mm_unpacklo_epi8(third, fourth);
        const __m128i restHigh = _mm_unpackhi_epi8(third, fourth);
        store(i, _mm_unpacklo_epi16(pairsLow, restLow));
        store(i + 4, _mm_unpackhi_epi16(pairsLow, restLow));
        store(i + 8, _mm_unpacklo_epi16(pairsHigh, restHigh));
        store(i + 12, _mm_unpackhi_epi16(pairsHigh, restHigh));
    }
#endif
    for (; i < count; ++i)
        for (int channel = 0; channel < 4; ++channel)
            pixels[i * 4 + static_cast<std::size_t>(channel)] = plane[channel][i];
}

// Bytes from a byte to the same byte of the next pixel. 0 tells Pack that differences must not be
// used.
std::size_t differenceStep(PixelFormat format)
{
    switch (format) {
    case PixelFormat::pf32bit:
        return 4;
    case PixelFormat::pf24bit:
        return 3;
    default:
        return 0; // indexes are not quantities: their differences mean nothing
    }
}

// zstd's output for length bytes, into out (room for ZSTD_compressBound(length)); 0 when it fails.
std::size_t compress(
    ZSTD_CCtx *context, std::uint8_t *out, const std::uint8_t *source, std::size_t length)
{
    // The capacity handed to zstd is the full bound, so output is never cut short for lack of
    // room. The level comes from the parameters Pack set on the context. Callers treat the 0
    // returned on error as "nothing packed".
    const std::size_t written
        = ZSTD_compress2(context, out, ZSTD_compressBound(length), source, length);
    return ZSTD_isError(written) ? 0 : written;
}

// The share of a band's rows packed both ways to choose its filter: small enough that choosing
// costs a fraction of packing, large enough to span a line of text.
constexpr int SampleShare = 8;

using Coding = PackedPixels::Coding;

// Room for a band's filtered bytes: one buffer for the result, one for a step on the way.
struct Work {
    std::uint8_t *out;
    std::uint8_t *between;
};

// The bytes zstd is to see for rows in the given coding: the rows themselves, or what the
// coding makes of them in work.out.
const std::uint8_t *filtered(
    Coding coding, const std::uint8_t *rows, int count, std::size_t rowBytes, std::size_t step,
    Work work)
{
    const std::size_t length = static_cast<std::size_t>(count) * rowBytes;
    switch (coding) {
    case Coding::Difference:
        differenceRows(rows, work.out, count, rowBytes, step);
        return work.out;
    case Coding::Planes:
        // length / 4 pixels: planes are only offered for 32-bit pixels, whose rows are whole words
        // with no padding.
        toPlanes(rows, work.out, length / 4);
        return work.out;
    case Coding::PlanarDifference:
        // Differences go to work.between because toPlanes reads its source while writing planes,
        // and the two must be separate buffers.
        differenceRows(rows, work.between, count, rowBytes, step);
        toPlanes(work.between, work.out, length / 4);
        return work.out;
    case Coding::Stored:
    // zstd reads the raw rows directly, with no copy.
    case Coding::Plain:
        break;
    }
    return rows;
}

// The codings worth trying for a format: planes only where pixels are whole 32-bit words with
// no row padding, differences only where bytes are quantities.
std::span<const Coding> candidates(PixelFormat format)
{
    // Static storage, so the returned spans stay valid after the function returns.
    static constexpr Coding words[] = {Coding::Plain, Coding::Planes, Coding::PlanarDifference};
    static constexpr Coding triples[] = {Coding::Plain, Coding::Difference};
    switch (format) {
    case PixelFormat::pf32bit:
        return words;
    case PixelFormat::pf24bit:
        return triples;
    default:
        // Plain only, for indexed formats.
        return std::span(triples).first(1);
    }
}

// The coding that packs a slice from the middle of the band smallest. scratch has room for the
// band's compressed bound.
Coding sampledCoding(ZSTD_CCtx *context, std::span<const Coding> codings, const std::uint8_t *rows,
    int count, std::size_t rowBytes, std::size_t step, Work work, std::uint8_t *scratch)
{
    // Takes an eighth of the band, at least one row, from its middle. With 136 rows that is 17
    // rows from row 59; with 5 rows it is row 2.
    const int sampleRows = std::max(1, count / SampleShare);
    const std::uint8_t *sample
        = rows + static_cast<std::size_t>((count - sampleRows) / 2) * rowBytes;
    const std::size_t length = static_cast<std::size_t>(sampleRows) * rowBytes;
    Coding best = Coding::Plain;
    // 0 means no try has succeeded yet. If every try fails, Plain is returned.
    std::size_t smallest = 0;
    for (const Coding coding : codings) {
        const std::uint8_t *bytes = filtered(coding, sample, sampleRows, rowBytes, step, work);
        // Only the sizes are compared. Each try overwrites work.out and scratch, which is enough
        // because scratch holds the whole band's bound.
        const std::size_t size = compress(context, scratch, bytes, length);
        if (size != 0 && (smallest == 0 || size < smallest)) {
            best = coding;
            smallest = size;
        }
    }
    return best;
}

} // namespace

PackedPixels PackedPixels::Pack(const TBitmap &bitmap, const PackOptions &options)
{
    using Filter = PackOptions::Filter;
    PackedPixels packed;
    // Metadata is copied before the empty check, so an empty bitmap comes back from Unpack with
    // its size, format and colour table.
    packed.m_width = bitmap.Width();
    packed.m_height = bitmap.Height();
    packed.m_rowBytes = bitmap.RowBytes();
    packed.m_format = bitmap.GetPixelFormat();
    packed.m_colors.assign(bitmap.ColorTable().begin(), bitmap.ColorTable().end());
    packed.m_transparent = bitmap.TransparentColor;
    if (bitmap.Empty())
        return packed;

    const auto rowBytes = static_cast<std::size_t>(packed.m_rowBytes);
    const std::size_t step = differenceStep(packed.m_format);
    // Example: rowBytes 7680 gives 136 rows a band. A row wider than BandBytes gives bands of one
    // row.
    packed.m_bandRows = static_cast<int>(std::max<std::size_t>(1, BandBytes / rowBytes));
    const std::size_t bandCapacity = rowBytes * static_cast<std::size_t>(packed.m_bandRows);

    // The codings to try on each band; the first goes straight into the packed bytes.
    const std::span<const Coding> codings = candidates(packed.m_format);
    Coding only = Coding::Plain;
    // tries points at only, so when sampling later assigns only, the loop below tries the new
    // coding without the span being rebuilt.
    std::span<const Coding> tries(&only, 1);
    switch (options.filter) {
    case Filter::Left:
        // Indexed formats have step 0 and fall back to Plain.
        only = step != 0 ? Coding::Difference : Coding::Plain;
        break;
    case Filter::PlanarLeft:
        // The last candidate: PlanarDifference for 32 bits, Difference for 24 bits, Plain for
        // indexed formats.
        only = codings.back();
        break;
    case Filter::Exhaustive:
        tries = codings;
        break;
    case Filter::None:
    case Filter::Sampled:
        break;
    }
    // Sampling is skipped where only one coding is offered, which is the case for indexed formats.
    const bool sampling = options.filter == Filter::Sampled && codings.size() > 1;

    // Kept per thread across calls and only ever grown, so repeated packs on one thread allocate
    // once. between always grows with out.
    thread_local std::vector<std::uint8_t> out;
    thread_local std::vector<std::uint8_t> between;
    thread_local std::vector<std::uint8_t> scratch;
    if (out.size() < bandCapacity) {
        out.resize(bandCapacity);
        between.resize(bandCapacity);
    }
    // scratch is needed only when a second attempt, or a sample, must be compressed away from the
    // packed bytes.
    if ((sampling || tries.size() > 1) && scratch.size() < ZSTD_compressBound(bandCapacity))
        scratch.resize(ZSTD_compressBound(bandCapacity));
    const Work work {out.data(), between.data()};

    ZSTD_CCtx *context = compressor();
    // The context belongs to the thread and keeps the level of earlier calls, so it is reset
    // before this call's level is set.
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
    // The last band may be short: 1080 rows in bands of 136 give seven full bands and one of 128
    // rows.
    for (int top = 0; top < packed.m_height; top += packed.m_bandRows) {
        const int rows = std::min(packed.m_bandRows, packed.m_height - top);
        const std::size_t length = rowBytes * static_cast<std::size_t>(rows);
        const std::uint8_t *raw = bitmap.ScanLine(top);
        if (sampling)
            only = sampledCoding(context, codings, raw, rows, rowBytes, step, work, scratch.data());

        Band band;
        band.offset = packed.m_length;
        // Reserves the worst case before compressing, so the first try writes straight into place.
        // target is taken after append because mremap may move m_bytes.
        packed.append(nullptr, ZSTD_compressBound(length));
        std::uint8_t *target = packed.m_bytes + band.offset;
        std::size_t written = 0;
        for (const Coding coding : tries) {
            const std::uint8_t *bytes = filtered(coding, raw, rows, rowBytes, step, work);
            // The first successful try is written in place. Later tries go to scratch and are
            // copied over only when they are smaller.
            std::uint8_t *into = written == 0 ? target : scratch.data();
            const std::size_t size = compress(context, into, bytes, length);
            if (size != 0 && (written == 0 || size < written)) {
                if (into != target)
                    std::memcpy(target, into, size);
                written = size;
                band.coding = coding;
            }
        }
        // Drops the unused part of the reservation. The band's bytes already sit at band.offset.
        packed.m_length = band.offset;
        // A band that fails to compress or does not shrink is kept raw, such as a band of noise.
        // The append needs no growth because the compress bound is at least length.
        if (written == 0 || written >= length) {
            band.coding = Coding::Stored;
            band.length = length;
            packed.append(raw, length);
        } else {
            band.length = written;
            packed.m_length += written;
        }
        packed.m_bands.push_back(band);
    }
    // Give back what the last bound reserved beyond the packed bytes.
    const std::size_t keep = pageRounded(std::max<std::size_t>(packed.m_length, 1));
    if (keep < packed.m_capacity) {
        munmap(packed.m_bytes + keep, packed.m_capacity - keep);
        packed.m_capacity = keep;
    }
    return packed;
}

void PackedPixels::append(const std::uint8_t *bytes, std::size_t length)
{
    const std::size_t needed = m_length + length;
    if (needed > m_capacity) {
        // Grows by at least half the current capacity, so a run of appends remaps only a
        // logarithmic number of times. Any pointer into m_bytes held across an append may be
        // stale.
        const std::size_t capacity = pageRounded(std::max(needed, m_capacity + m_capacity / 2));
        void *grown = m_bytes
            ? mremap(m_bytes, m_capacity, capacity, MREMAP_MAYMOVE)
            : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure the old mapping and m_length are left as they were.
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        m_bytes = static_cast<std::uint8_t *>(grown);
        m_capacity = capacity;
    }
    // A null bytes only reserves room: m_length moves forward over bytes that are not written.
    if (bytes)
        std::memcpy(m_bytes + m_length, bytes, length);
    m_length = needed;
}

TBitmap PackedPixels::Unpack() const
{
    // Fill::None is enough because every band writes all of its rows' bytes, padding included.
    TBitmap bitmap(m_width, m_height, m_format, TBitmap::Fill::None);
    bitmap.TransparentColor = m_transparent;
    if (bitmap.Empty())
        return bitmap;
    // Copies into the table the constructor sized for the format, so the entry count matches the
    // one packed.
    bitmap.SetColorTable(m_colors);
    const auto rowBytes = static_cast<std::size_t>(m_rowBytes);
    const std::size_t step = differenceStep(m_format);
    ZSTD_DCtx *context = decompressor();
    thread_local std::vector<std::uint8_t> planes;
    for (std::size_t index = 0; index < m_bands.size(); ++index) {
        const Band &band = m_bands[index];
        // Bands follow the same order and m_bandRows as in Pack, so a band's first row follows
        // from its index.
        const int top = static_cast<int>(index) * m_bandRows;
        const int rows = std::min(m_bandRows, m_height - top);
        const std::size_t length = rowBytes * static_cast<std::size_t>(rows);
        std::uint8_t *target = bitmap.ScanLine(top);
        if (band.coding == Coding::Stored) {
            std::memcpy(target, m_bytes + band.offset, length);
            continue;
        }
        const bool planar
            = band.coding == Coding::Planes || band.coding == Coding::PlanarDifference;
        // Planar bands are decompressed into a per-thread buffer and then interleaved into the
        // rows; the other codings are decompressed straight into the rows.
        if (planar && planes.size() < length)
            planes.resize(length);
        std::uint8_t *into = planar ? planes.data() : target;
        const std::size_t made
            = ZSTD_decompressDCtx(context, into, length, m_bytes + band.offset, band.length);
        // A band must expand to exactly its rows' bytes; anything else means the packed bytes do
        // not match the index.
        if (ZSTD_isError(made) || made != length)
            throw Exception("A parked image could not be unpacked");
        if (planar)
            fromPlanes(planes.data(), target, length / 4);
        // Undone in the reverse order of packing: planes first, then differences, row by row.
        if (band.coding == Coding::Difference || band.coding == Coding::PlanarDifference)
            for (int y = 0; y < rows; ++y)
                undoDifferenceRow(target + static_cast<std::size_t>(y) * rowBytes, rowBytes, step);
    }
    return bitmap;
}

std::size_t PackedPixels::ByteSize() const
{
    // Counts mapped and reserved capacity, not just the bytes in use.
    return m_capacity + m_bands.capacity() * sizeof(Band) + m_colors.capacity() * sizeof(ColorEntry)
        + sizeof(*this);
}

PackedPixels::PackedPixels(PackedPixels &&other) noexcept
{
    *this = std::move(other);
}

PackedPixels &PackedPixels::operator=(PackedPixels &&other) noexcept
{
    if (this != &other) {
        // Unmaps this object's own bytes before taking over the other's.
        release();
        m_width = other.m_width;
        m_height = other.m_height;
        m_rowBytes = other.m_rowBytes;
        m_bandRows = other.m_bandRows;
        m_format = other.m_format;
        m_colors = std::move(other.m_colors);
        m_transparent = other.m_transparent;
        m_bands = std::move(other.m_bands);
        // The exchanges leave other without a mapping, so its destructor unmaps nothing that this
        // object now owns.
        m_bytes = std::exchange(other.m_bytes, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

PackedPixels::~PackedPixels()
{
    release();
}

void PackedPixels::release() noexcept
{
    if (m_bytes)
        munmap(m_bytes, m_capacity);
    m_bytes = nullptr;
    m_length = m_capacity = 0;
}

} // namespace graphics
