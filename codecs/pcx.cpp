// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcx.h"

#include "ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void TPCXGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePcx(bytes), "PCX");
}

namespace codecs {

namespace {

constexpr std::size_t HeaderSize = 128;
constexpr std::size_t VgaPaletteSize = 769; // the marker 0x0C and 256 red, green, blue triples
constexpr std::int64_t LongestRun = 63;
constexpr std::size_t InterleaveSlack = 8;

// The EGA's sixteen colours, for files of version 3, which say they carry no palette.
constexpr std::array<std::uint32_t, 16> EgaColours
    = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA, 0x555555,
        0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

ColorEntry fromRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return {blue, green, red, 0};
}

// Unpacks the run-length stream one scan line (all its planes) at a time. A run may go on past
// the end of a line into the next one, as some writers make them; what would pass the last line
// is dropped.
class LineDecoder
{
public:
    explicit LineDecoder(std::span<const std::uint8_t> data)
        : m_p(data.data())
        , m_end(data.data() + data.size())
    { }
    // False when the stream ends before the line is full.
    bool next(std::span<std::uint8_t> line)
    {
        std::uint8_t *target = line.data();
        std::uint8_t *const lineEnd = target + line.size();
        const std::size_t carried = std::min(m_runLeft, line.size());
        std::memset(target, m_runValue, carried);
        target += carried;
        m_runLeft -= carried;
        // Local copies: the compiler must assume writes through target change members.
        const std::uint8_t *p = m_p;
        const std::uint8_t *const end = m_end;
        while (target != lineEnd) {
            // Literal bytes eight at a time while none of them has the two top bits of a run.
            while (lineEnd - target >= 8 && end - p >= 8) {
                std::uint64_t eight;
                std::memcpy(&eight, p, 8);
                if (eight & (eight << 1) & 0x8080808080808080u)
                    break;
                std::memcpy(target, p, 8);
                p += 8;
                target += 8;
            }
            if (target == lineEnd)
                break;
            if (p == end)
                return false;
            const std::uint8_t byte = *p++;
            if (byte < 0xC0) {
                *target++ = byte;
                continue;
            }
            if (p == end)
                return false;
            std::size_t count = byte & 0x3Fu;
            const std::uint8_t value = *p++;
            const auto room = static_cast<std::size_t>(lineEnd - target);
            // Short runs, common around text, as one store; what it writes past the run is
            // overwritten by what follows in the line.
            if (count <= 8 && room >= 8) {
                const std::uint64_t eight = value * 0x0101010101010101u;
                std::memcpy(target, &eight, 8);
                target += count;
                continue;
            }
            if (count > room) {
                m_runLeft = count - room;
                m_runValue = value;
                count = room;
            }
            std::memset(target, value, count);
            target += count;
        }
        m_p = p;
        return true;
    }

private:
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
    std::size_t m_runLeft = 0;
    std::uint8_t m_runValue = 0;
};

// Red, green and blue planes to blue-green-red pixels; the target holds InterleaveSlack bytes
// more than the pixels take.
void interleavePlanes(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
    std::size_t width, std::uint8_t *target)
{
    std::size_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: blue-green-red-zero quads by unpacking, then each pair of quads
    // written as six bytes of an eight-byte store that the next store partly overwrites.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red + x));
        const __m128i blueGreenLow = _mm_unpacklo_epi8(b, g);
        const __m128i blueGreenHigh = _mm_unpackhi_epi8(b, g);
        const __m128i redLow = _mm_unpacklo_epi8(r, zero);
        const __m128i redHigh = _mm_unpackhi_epi8(r, zero);
        const __m128i quads[] = {_mm_unpacklo_epi16(blueGreenLow, redLow),
            _mm_unpackhi_epi16(blueGreenLow, redLow), _mm_unpacklo_epi16(blueGreenHigh, redHigh),
            _mm_unpackhi_epi16(blueGreenHigh, redHigh)};
        for (const __m128i &quad : quads) {
            std::array<std::uint64_t, 2> pairs;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pairs.data()), quad);
            for (std::uint64_t pair : pairs) {
                pair = (pair & 0xFFFFFFu) | (pair >> 8 & 0xFFFFFF000000u);
                std::memcpy(target, &pair, 8);
                target += 6;
            }
        }
    }
#endif
    for (; x < width; ++x, target += 3) {
        target[0] = blue[x];
        target[1] = green[x];
        target[2] = red[x];
    }
}

// What the header says, once it has been found readable.
struct Header {
    std::uint8_t version = 0;
    std::uint8_t bits = 0;
    std::uint8_t planes = 0;
    std::size_t bytesPerLine = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixelFormat format = PixelFormat::pf24bit;
    std::span<const std::uint8_t> palette; // sixteen red, green, blue triples
};

std::string_view readHeader(std::span<const std::uint8_t> file, Header &header)
{
    ByteReader in(file);
    const std::uint8_t manufacturer = in.u8();
    header.version = in.u8();
    const std::uint8_t encoding = in.u8();
    header.bits = in.u8();
    const std::int64_t xMin = in.u16le();
    const std::int64_t yMin = in.u16le();
    const std::int64_t xMax = in.u16le();
    const std::int64_t yMax = in.u16le();
    in.skip(4); // resolution
    header.palette = in.bytes(48);
    in.skip(1);
    header.planes = in.u8();
    header.bytesPerLine = in.u16le();
    in.seek(HeaderSize);
    if (in.failed())
        return "truncated header";
    if (manufacturer != 0x0A || header.version > 5 || header.version == 1)
        return "bad signature";
    if (encoding != 1)
        return "unsupported compression";

    const std::uint8_t bits = header.bits;
    const std::uint8_t planes = header.planes;
    if (bits == 1 && planes == 1)
        header.format = PixelFormat::pf1bit;
    else if ((bits == 1 && planes >= 2 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1))
        header.format = PixelFormat::pf4bit;
    else if (bits == 8 && planes == 1)
        header.format = PixelFormat::pf8bit;
    else if (bits == 8 && planes == 3)
        header.format = PixelFormat::pf24bit;
    else
        return "unsupported depth";

    header.width = xMax - xMin + 1;
    header.height = yMax - yMin + 1;
    if (!SizeAllowed(header.width, header.height, header.format))
        return "bad size";
    if (static_cast<std::int64_t>(header.bytesPerLine) < (header.width * bits + 7) / 8)
        return "bad line size";
    return {};
}

// Fills the colours of an indexed image and returns the run-length data, which ends before a
// 256-colour palette at the end of the file.
std::span<const std::uint8_t> readPalette(
    std::span<const std::uint8_t> file, const Header &header, std::array<ColorEntry, 256> &colours)
{
    std::span<const std::uint8_t> data = file.subspan(HeaderSize);
    if (header.format == PixelFormat::pf8bit) {
        // A 256-colour palette sits at the very end after its marker; without one, grey.
        const bool vga = file.size() >= HeaderSize + VgaPaletteSize
            && file[file.size() - VgaPaletteSize] == 0x0C;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            if (vga) {
                const std::uint8_t *rgb = file.data() + file.size() - VgaPaletteSize + 1 + i * 3;
                colours[i] = fromRgb(rgb[0], rgb[1], rgb[2]);
            } else {
                const auto level = static_cast<std::uint8_t>(i);
                colours[i] = fromRgb(level, level, level);
            }
        }
        if (vga)
            data = data.first(data.size() - VgaPaletteSize);
    } else if (header.format == PixelFormat::pf4bit) {
        const std::span<const std::uint8_t> palette = header.palette;
        for (std::size_t i = 0; i < 16; ++i) {
            if (header.version == 3)
                colours[i] = fromRgb(static_cast<std::uint8_t>(EgaColours[i] >> 16),
                    static_cast<std::uint8_t>(EgaColours[i] >> 8),
                    static_cast<std::uint8_t>(EgaColours[i]));
            else
                colours[i] = fromRgb(palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
        }
    } else if (header.format == PixelFormat::pf1bit) {
        colours[0] = fromRgb(0, 0, 0);
        colours[1] = fromRgb(255, 255, 255);
    }
    return data;
}

// One unpacked scan line (all its planes) into a row of the image; `interleaved` is the scratch
// buffer of a 24-bit image.
void storeLine(const Header &header, const std::uint8_t *source, std::size_t width,
    std::size_t usedBytes, std::span<std::uint8_t> interleaved, std::span<std::uint8_t> row)
{
    const std::size_t bytesPerLine = header.bytesPerLine;
    const std::uint8_t bits = header.bits;
    const std::uint8_t planes = header.planes;
    std::uint8_t *target = row.data();
    std::memset(target + usedBytes, 0, row.size() - usedBytes);
    if (header.format == PixelFormat::pf24bit) {
        const std::uint8_t *red = source;
        const std::uint8_t *green = source + bytesPerLine;
        const std::uint8_t *blue = source + 2 * bytesPerLine;
        // Interleaved in a buffer that stays in the cache, then copied in one go: small stores
        // straight into a new image stall on every cache line.
        interleavePlanes(red, green, blue, width, interleaved.data());
        std::memcpy(target, interleaved.data(), usedBytes);
    } else if (bits == 8 || (bits == 1 && planes == 1) || bits == 4) {
        std::memcpy(target, source, usedBytes);
    } else if (bits == 2) {
        std::memset(target, 0, usedBytes);
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned index = (unsigned {source[x / 4]} >> (6 - 2 * (x % 4))) & 3u;
            target[x / 2] = static_cast<std::uint8_t>(target[x / 2] | index << (x % 2 ? 0 : 4));
        }
    } else {
        // One bit of the index in each plane, the first plane holding the lowest bit.
        std::memset(target, 0, usedBytes);
        for (std::size_t x = 0; x < width; ++x) {
            unsigned index = 0;
            for (std::size_t plane = 0; plane < planes; ++plane)
                index |= ((unsigned {source[plane * bytesPerLine + x / 8]} >> (7 - x % 8)) & 1u)
                    << plane;
            target[x / 2] = static_cast<std::uint8_t>(target[x / 2] | index << (x % 2 ? 0 : 4));
        }
    }
}

} // namespace

Decoded decodePcx(std::span<const std::uint8_t> file)
{
    Header header;
    if (std::string_view error = readHeader(file, header); !error.empty())
        return failed(error);
    const PixelFormat format = header.format;
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;

    std::array<ColorEntry, 256> colours {};
    const std::span<const std::uint8_t> data = readPalette(file, header, colours);

    const std::size_t lineBytes = header.bytesPerLine * header.planes;
    // Two bytes unpack to at most 63, so a shorter stream cannot fill the image.
    if (static_cast<std::int64_t>(lineBytes) * height
        > static_cast<std::int64_t>(data.size()) * LongestRun / 2 + 1)
        return failed("truncated data");

    std::optional<TBitmap> allocated = allocate(width, height, format);
    if (!allocated)
        return failed("out of memory");
    TBitmap &out = *allocated;
    if (IsIndexed(format))
        out.SetColorTable(colours);

    const auto w = static_cast<std::size_t>(width);
    const std::size_t usedBytes = (w * static_cast<std::size_t>(BitsPerPixel(format)) + 7) / 8;
    std::vector<std::uint8_t> line(lineBytes);
    std::vector<std::uint8_t> interleaved(
        format == PixelFormat::pf24bit ? usedBytes + InterleaveSlack : 0);
    LineDecoder decoder(data);
    for (int y = 0; y < out.Height(); ++y) {
        // A stream that ends early makes the file a refusal, as in every reader here.
        if (!decoder.next(line))
            return failed("truncated data");
        storeLine(header, line.data(), w, usedBytes, interleaved, out.Row(y));
    }
    return {std::move(out), {}};
}

} // namespace codecs
