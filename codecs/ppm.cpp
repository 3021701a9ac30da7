// SPDX-License-Identifier: GPL-3.0-or-later
#include "ppm.h"

#include "ByteReader.h"

#include <array>
#include <cstring>
#include <vector>

void TPPMGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeNetpbm(bytes), "Netpbm");
}

namespace codecs {

namespace {

// Larger than any size a bitmap allows, so a long run of digits is refused as a size, not wrapped.
constexpr std::uint32_t NumberCap = 0x7FFFFFFF;

inline bool isSpace(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool isDigit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

enum class Number { Ok, End, NotANumber };

// Skips whitespace and comments (from "#" to the end of the line), leaving `in` at the next
// other byte or at the end.
void skipSpaceAndComments(ByteReader &in)
{
    while (in.remaining() > 0) {
        std::uint8_t c = in.data()[in.position()];
        if (c == '#') {
            while (in.remaining() > 0 && c != '\n' && c != '\r')
                c = in.u8();
        } else if (isSpace(c)) {
            in.skip(1);
        } else {
            return;
        }
    }
}

// A header number; whitespace and comments may come before it.
Number headerNumber(ByteReader &in, std::uint32_t &value)
{
    skipSpaceAndComments(in);
    if (in.remaining() == 0)
        return Number::End;
    std::uint8_t c = in.u8();
    if (!isDigit(c))
        return Number::NotANumber;
    value = 0;
    for (;;) {
        value
            = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), NumberCap);
        if (in.remaining() == 0)
            return Number::Ok;
        c = in.u8();
        if (!isDigit(c)) {
            in.seek(in.position() - 1);
            return Number::Ok;
        }
    }
}

// Maps samples of any maximum to 8 bits, rounding to nearest. Samples above the maximum are
// taken as the maximum: writers that get the maximum wrong still give a usable image.
std::vector<std::uint8_t> scaleTable(std::uint32_t maxval)
{
    std::vector<std::uint8_t> table(maxval > 255 ? 65536 : 256, 255);
    for (std::uint32_t value = 0; value <= maxval; ++value)
        table[value] = static_cast<std::uint8_t>((value * 255 + maxval / 2) / maxval);
    return table;
}

// Reads plain (ASCII) samples one by one from the raster; every sample must be there.
class PlainSamples
{
public:
    explicit PlainSamples(std::span<const std::uint8_t> data)
        : m_p(data.data())
        , m_end(data.data() + data.size())
    { }
    // A decimal sample, capped at 65535; the failure is set when there is none.
    bool next(std::uint32_t &value)
    {
        while (m_p != m_end && isSpace(*m_p))
            ++m_p;
        if (m_p == m_end)
            return fail("missing sample");
        if (!isDigit(*m_p))
            return fail("bad sample");
        value = 0;
        while (m_p != m_end && isDigit(*m_p)) {
            value = std::min<std::uint32_t>(
                value * 10 + static_cast<std::uint32_t>(*m_p - '0'), 65536);
            ++m_p;
        }
        return true;
    }
    // A bitmap sample: a single "0" or "1", with or without whitespace between them.
    bool nextBit(std::uint8_t &bit)
    {
        while (m_p != m_end && isSpace(*m_p))
            ++m_p;
        if (m_p == m_end)
            return fail("missing sample");
        if (*m_p != '0' && *m_p != '1')
            return fail("bad sample");
        bit = static_cast<std::uint8_t>(*m_p++ - '0');
        return true;
    }
    std::string_view failure() const { return m_failure; }

private:
    bool fail(std::string_view why)
    {
        m_failure = why;
        return false;
    }
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
    std::string_view m_failure;
};

constexpr std::array<ColorEntry, 2> BitmapColours
    = {ColorEntry {255, 255, 255, 0}, ColorEntry {0, 0, 0, 0}};

void clearPadding(std::span<std::uint8_t> row, std::size_t used)
{
    std::memset(row.data() + used, 0, row.size() - used);
}

// What the header says: the kind of image and its numbers.
struct Header {
    bool bitmap = false;
    bool colour = false;
    bool plain = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
};

// Leaves `in` at the first sample.
std::string_view readHeader(ByteReader &in, Header &header)
{
    const std::uint8_t p = in.u8();
    const std::uint8_t kind = in.u8();
    if (in.failed())
        return "truncated header";
    if (p != 'P' || kind < '1' || kind > '6')
        return "bad signature";
    header.bitmap = kind == '1' || kind == '4';
    header.colour = kind == '3' || kind == '6';
    header.plain = kind <= '3';

    for (std::uint32_t *field : {&header.width, &header.height, &header.maxval}) {
        if (field == &header.maxval && header.bitmap)
            break; // bitmaps have no maximum
        const Number got = headerNumber(in, *field);
        if (got != Number::Ok)
            return got == Number::End ? "truncated header" : "bad header";
    }
    // Exactly one whitespace character separates the header from binary samples; plain samples
    // may be preceded by any whitespace and by comments, as the header's numbers may.
    if (header.plain)
        skipSpaceAndComments(in);
    else if (!isSpace(in.u8()))
        return in.failed() ? "truncated header" : "bad header";
    if (header.maxval == 0 || header.maxval > 65535)
        return "bad maxval";
    return {};
}

// Bit 1 is black in a bitmap; grey maps index their levels.
void setColours(const Header &header, TBitmap &out)
{
    if (header.bitmap) {
        out.SetColorTable(BitmapColours);
    } else if (!header.colour) {
        std::array<ColorEntry, 256> grey;
        for (std::size_t i = 0; i < grey.size(); ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            grey[i] = {level, level, level, 0};
        }
        out.SetColorTable(grey);
    }
}

// Plain samples; the first one missing or malformed refuses the file.
std::string_view readPlainRaster(std::span<const std::uint8_t> raster, const Header &header,
    const std::vector<std::uint8_t> &scale, TBitmap &out)
{
    const auto w = static_cast<std::size_t>(header.width);
    const std::size_t channels = header.colour ? 3 : 1;
    const std::uint8_t *table = scale.data();
    const auto scaled = [&](std::uint32_t sample) {
        return sample < scale.size() ? table[sample] : std::uint8_t {255};
    };
    PlainSamples source(raster);
    for (int y = 0; y < out.Height(); ++y) {
        std::span<std::uint8_t> row = out.Row(y);
        std::memset(row.data(), 0, row.size());
        std::uint8_t *target = row.data();
        if (header.bitmap) {
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t bit = 0;
                if (!source.nextBit(bit))
                    return source.failure();
                target[x / 8] = static_cast<std::uint8_t>(target[x / 8] | bit << (7 - x % 8));
            }
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            std::array<std::uint32_t, 3> value {};
            for (std::size_t c = 0; c < channels; ++c) {
                if (!source.next(value[c]))
                    return source.failure();
            }
            if (header.colour) {
                target[x * 3] = scaled(value[2]);
                target[x * 3 + 1] = scaled(value[1]);
                target[x * 3 + 2] = scaled(value[0]);
            } else {
                target[x] = scaled(value[0]);
            }
        }
    }
    return {};
}

// Binary samples, whose presence the caller has checked: `source` holds every row.
void readBinaryRaster(const std::uint8_t *source, std::size_t sourceRowBytes, const Header &header,
    const std::vector<std::uint8_t> &scale, TBitmap &out)
{
    const auto w = static_cast<std::size_t>(header.width);
    const bool colour = header.colour;
    const std::uint8_t *table = scale.data();
    for (int y = 0; y < out.Height(); ++y, source += sourceRowBytes) {
        std::span<std::uint8_t> row = out.Row(y);
        std::uint8_t *target = row.data();
        if (header.bitmap || (!colour && header.maxval == 255)) {
            std::memcpy(target, source, sourceRowBytes);
            clearPadding(row, sourceRowBytes);
        } else if (header.maxval > 255) {
            const std::size_t count = w * (colour ? 3 : 1);
            if (colour) {
                for (std::size_t i = 0; i < count; i += 3) {
                    target[i] = table[source[i * 2 + 4] << 8 | source[i * 2 + 5]];
                    target[i + 1] = table[source[i * 2 + 2] << 8 | source[i * 2 + 3]];
                    target[i + 2] = table[source[i * 2] << 8 | source[i * 2 + 1]];
                }
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    target[i] = table[source[i * 2] << 8 | source[i * 2 + 1]];
            }
            clearPadding(row, count);
        } else if (colour && header.maxval == 255) {
            for (std::size_t x = 0; x < w * 3; x += 3) {
                target[x] = source[x + 2];
                target[x + 1] = source[x + 1];
                target[x + 2] = source[x];
            }
            clearPadding(row, w * 3);
        } else if (colour) {
            for (std::size_t x = 0; x < w * 3; x += 3) {
                target[x] = table[source[x + 2]];
                target[x + 1] = table[source[x + 1]];
                target[x + 2] = table[source[x]];
            }
            clearPadding(row, w * 3);
        } else {
            for (std::size_t x = 0; x < w; ++x)
                target[x] = table[source[x]];
            clearPadding(row, w);
        }
    }
}

} // namespace

Decoded decodeNetpbm(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    Header header;
    if (std::string_view error = readHeader(in, header); !error.empty())
        return failed(error);
    const bool bitmap = header.bitmap;
    const bool colour = header.colour;
    const bool plain = header.plain;
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;

    const PixelFormat format = bitmap ? PixelFormat::pf1bit
        : colour                      ? PixelFormat::pf24bit
                                      : PixelFormat::pf8bit;
    if (!SizeAllowed(width, height, format))
        return failed("bad size");
    const std::int64_t channels = colour ? 3 : 1;
    const std::int64_t sampleBytes = header.maxval > 255 ? 2 : 1;
    const std::int64_t samples = std::int64_t {width} * height * channels;
    // A plain sample takes a character and, but for the last, a separator (bits need none).
    const std::int64_t rowBytes
        = bitmap ? (std::int64_t {width} + 7) / 8 : width * channels * sampleBytes;
    const std::int64_t needed = plain ? (bitmap ? samples : samples * 2 - 1) : rowBytes * height;
    if (needed > static_cast<std::int64_t>(in.remaining()))
        return failed(plain ? "missing sample" : "truncated pixel data");

    std::optional<TBitmap> allocated = allocate(width, height, format);
    if (!allocated)
        return failed("out of memory");
    TBitmap &out = *allocated;
    setColours(header, out);
    const std::vector<std::uint8_t> scale
        = bitmap ? std::vector<std::uint8_t> {} : scaleTable(header.maxval);

    if (plain) {
        if (std::string_view error
            = readPlainRaster(in.data().subspan(in.position()), header, scale, out);
            !error.empty())
            return failed(error);
        return {std::move(out), {}};
    }
    const std::uint8_t *source = in.bytes(static_cast<std::size_t>(rowBytes * height)).data();
    readBinaryRaster(source, static_cast<std::size_t>(rowBytes), header, scale, out);
    return {std::move(out), {}};
}

} // namespace codecs
