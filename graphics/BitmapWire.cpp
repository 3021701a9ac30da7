// SPDX-License-Identifier: GPL-3.0-or-later
#include "BitmapWire.h"

#include "Errors.h"

#include <array>

namespace graphics {

namespace {

constexpr std::uint32_t Magic = 0x31504d42; // "BMP1" as little-endian bytes

// Writes the value low byte first: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The inverse of put32 for the four bytes at 'at'; the caller has checked that they exist.
std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Maps a bit count to the first listed format with that many bits per pixel; for example, 16 gives
// nothing.
std::optional<PixelFormat> formatOfBits(std::uint32_t bits)
{
    for (PixelFormat format : {PixelFormat::pf1bit, PixelFormat::pf4bit, PixelFormat::pf8bit,
             PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        if (static_cast<std::uint32_t>(BitsPerPixel(format)) == bits)
            return format;
    }
    return std::nullopt;
}

} // namespace

// The header's fields are magic, width, height, flags (bits per pixel in the low byte, 0x100 when
// there is a transparent colour) and the transparent colour or 0; the table follows as 4 bytes per
// entry in blue, green, red, reserved order.
std::vector<std::uint8_t> BitmapWireHead(const TBitmap &bitmap)
{
    std::vector<std::uint8_t> out;
    out.reserve(BitmapWireHeaderBytes + bitmap.ColorTable().size() * 4);
    put32(out, Magic);
    put32(out, static_cast<std::uint32_t>(bitmap.Width()));
    put32(out, static_cast<std::uint32_t>(bitmap.Height()));
    put32(out,
        static_cast<std::uint32_t>(BitsPerPixel(bitmap.GetPixelFormat()))
            | (bitmap.TransparentColor ? 0x100u : 0u));
    put32(out, bitmap.TransparentColor.value_or(0));
    for (const ColorEntry &entry : bitmap.ColorTable())
        out.insert(out.end(), {entry.blue, entry.green, entry.red, entry.reserved});
    return out;
}

std::optional<TBitmap> ReadBitmapWire(
    std::span<const std::uint8_t> header, const std::function<bool(std::span<std::uint8_t>)> &read)
{
    if (header.size() != BitmapWireHeaderBytes || get32(header, 0) != Magic)
        return std::nullopt;
    const std::uint32_t width = get32(header, 4), height = get32(header, 8),
                        flags = get32(header, 12);
    const std::optional<PixelFormat> format = formatOfBits(flags & 0xFF);
    // Flags with any bit above the low nine are refused, and sizes above the int range are refused
    // before the casts below.
    if (!format || (flags & ~0x1FFu) != 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    // The size rules are checked here, before the bitmap is allocated.
    if (width == 0 || height == 0 || !SizeAllowed(width, height, *format))
        return std::nullopt;
    // An indexed format always reads a full table of 2^bits entries, so 8 bits read 256 entries
    // (1024 bytes); other formats read none.
    std::vector<ColorEntry> table(IsIndexed(*format) ? std::size_t {1} << BitsPerPixel(*format) : 0);
    for (ColorEntry &entry : table) {
        std::array<std::uint8_t, 4> bytes;
        if (!read(bytes))
            return std::nullopt;
        entry = {bytes[0], bytes[1], bytes[2], bytes[3]};
    }
    // Running out of memory while building the bitmap turns into no result rather than an
    // exception.
    try {
        TBitmap bitmap(
            static_cast<int>(width), static_cast<int>(height), *format, TBitmap::Fill::None);
        bitmap.SetColorTable(table);
        if (flags & 0x100)
            bitmap.TransparentColor = get32(header, 16);
        // Rows are requested from y = 0 down, each into the bitmap's own row span; a short read
        // abandons the whole bitmap.
        for (int y = 0; y < bitmap.Height(); ++y) {
            if (!read(bitmap.Row(y)))
                return std::nullopt;
        }
        return bitmap;
    } catch (const EOutOfResources &) {
        return std::nullopt;
    }
}

} // namespace graphics
