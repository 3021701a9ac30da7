// SPDX-License-Identifier: GPL-3.0-or-later
#include "TBitmap.h"

#include "Errors.h"
#include "PixelBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Shared between copies of a TBitmap through shared_ptr. writable() gives a caller its own copy
// before any change.
struct TBitmap::Image {
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    PixelFormat format = pfDevice;
    std::vector<ColorEntry> colors;
    graphics::PixelBuffer pixels;
};

std::int64_t RowBytesFor(std::int64_t width, PixelFormat format)
{
    // Rows are padded to a multiple of four bytes. At 24 bits a pixel, width 10 gives (240 + 31) /
    // 32 * 4 = 32 bytes, of which 30 are used. At 1 bit, width 10 gives 4 bytes.
    return (width * BitsPerPixel(format) + 31) / 32 * 4;
}

bool SizeAllowed(std::int64_t width, std::int64_t height, PixelFormat format)
{
    // Each dimension is bounded first, which keeps the multiply inside RowBytesFor from
    // overflowing.
    if (width <= 0 || height <= 0 || width > MaxBitmapBytes || height > MaxBitmapBytes)
        return false;
    // Divided rather than multiplied: a row of up to 8 GiB times up to 2^31 rows would overflow.
    return RowBytesFor(width, format) <= MaxBitmapBytes / height;
}

namespace {

// Sets the table size for each format. SetColorTable never changes that size, and true-colour
// formats get an empty table.
std::vector<ColorEntry> defaultColors(PixelFormat format)
{
    std::vector<ColorEntry> colors;
    switch (format) {
    case PixelFormat::pf1bit:
        colors = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        break;
    case PixelFormat::pf4bit: {
        // The sixteen colours of the VGA palette, white last, so a white fill is all ones.
        static constexpr std::array<std::uint32_t, 16> vga
            = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        // Each entry is split into its three low bytes, lowest first, with zero as the fourth
        // field.
        for (std::uint32_t rgb : vga)
            colors.push_back({static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb >> 16), 0});
        break;
    }
    case PixelFormat::pf8bit:
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            colors.push_back({level, level, level, 0});
        }
        break;
    default:
        break;
    }
    return colors;
}

std::string sizeText(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Index of the pixel at x in an indexed row.
inline unsigned indexAt(const std::uint8_t *row, int x, int bits)
{
    const auto ux = static_cast<unsigned>(x);
    switch (bits) {
    case 1:
        // Leftmost pixel in the high bit: x = 10 reads byte 1 at bit 5. In 4-bit rows an even x is
        // the high nibble.
        return (row[ux >> 3] >> (7 - (ux & 7))) & 1u;
    case 4:
        return (ux & 1) ? (row[ux >> 1] & 0x0Fu) : (row[ux >> 1] >> 4);
    default:
        return row[ux];
    }
}

inline void writeIndex(std::uint8_t *row, int x, int bits, unsigned index)
{
    const auto ux = static_cast<unsigned>(x);
    switch (bits) {
    case 1: {
        // Read-modify-write leaves the other pixels in the byte as they were. For 1-bit rows any
        // nonzero index sets the bit.
        const auto mask = static_cast<std::uint8_t>(0x80u >> (ux & 7));
        row[ux >> 3]
            = static_cast<std::uint8_t>(index ? (row[ux >> 3] | mask) : (row[ux >> 3] & ~mask));
        break;
    }
    case 4:
        if (ux & 1)
            row[ux >> 1] = static_cast<std::uint8_t>((row[ux >> 1] & 0xF0u) | (index & 0x0Fu));
        else
            row[ux >> 1]
                = static_cast<std::uint8_t>((row[ux >> 1] & 0x0Fu) | ((index & 0x0Fu) << 4));
        break;
    default:
        row[ux] = static_cast<std::uint8_t>(index);
    }
}

// Converts one row of width pixels from any format to 24 or 32 bits.
void rowToTrueColour(const std::uint8_t *source, PixelFormat from,
    std::span<const ColorEntry> colors, std::uint8_t *target, PixelFormat to, int width)
{
    const int outStep = to == PixelFormat::pf32bit ? 4 : 3;
    // From true colour, the first three bytes are copied and the fourth output byte is zeroed.
    if (from == PixelFormat::pf24bit || from == PixelFormat::pf32bit) {
        const int inStep = from == PixelFormat::pf32bit ? 4 : 3;
        for (int x = 0; x < width; ++x) {
            target[0] = source[0];
            target[1] = source[1];
            target[2] = source[2];
            if (outStep == 4)
                target[3] = 0;
            source += inStep;
            target += outStep;
        }
        return;
    }
    const int bits = BitsPerPixel(from);
    for (int x = 0; x < width; ++x) {
        const unsigned index = indexAt(source, x, bits);
        // An index beyond the table reads as a zeroed entry.
        const ColorEntry entry = index < colors.size() ? colors[index] : ColorEntry {};
        target[0] = entry.blue;
        target[1] = entry.green;
        target[2] = entry.red;
        if (outStep == 4)
            target[3] = 0;
        target += outStep;
    }
}

} // namespace

TBitmap::TBitmap()
    : m_image(std::make_shared<Image>())
{ }

TBitmap::TBitmap(int width, int height, PixelFormat format, Fill fill)
    : m_image(std::make_shared<Image>())
{
    m_image->format = format;
    // The row stride is still computed, capped, for a bitmap without pixels.
    if (width <= 0 || height <= 0) {
        // A width without a height (or the reverse) is kept, so setting the width and then the
        // height makes the image.
        m_image->width = std::max(0, width);
        m_image->height = std::max(0, height);
        m_image->rowBytes = static_cast<int>(
            std::min<std::int64_t>(RowBytesFor(m_image->width, format), MaxBitmapBytes));
        m_image->colors = defaultColors(format);
        return;
    }
    // Checked before any allocation is tried.
    if (!SizeAllowed(width, height, format))
        throw EOutOfResources("Image too large (" + sizeText(width, height) + " pixels)");
    const auto rowBytes = static_cast<int>(RowBytesFor(width, format));
    // bad_alloc from PixelBuffer, including its reserve check, reaches callers as EOutOfResources.
    try {
        m_image->pixels = graphics::PixelBuffer(
            static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc &) {
        throw EOutOfResources(
            "Not enough memory for an image of " + sizeText(width, height) + " pixels");
    }
    m_image->width = width;
    m_image->height = height;
    m_image->rowBytes = rowBytes;
    m_image->colors = defaultColors(format);
    // Every byte is set, padding included.
    if (fill == Fill::White)
        std::memset(m_image->pixels.data(), 0xFF, m_image->pixels.size());
}

int TBitmap::Width() const
{
    return m_image->width;
}
int TBitmap::Height() const
{
    return m_image->height;
}
int TBitmap::RowBytes() const
{
    return m_image->rowBytes;
}
PixelFormat TBitmap::GetPixelFormat() const
{
    return m_image->format;
}

// Reads the shared image without copying it.
std::span<const std::uint8_t> TBitmap::Row(int y) const
{
    const Image &image = *m_image;
    return {image.pixels.data()
            + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.rowBytes),
        static_cast<std::size_t>(image.rowBytes)};
}

std::span<std::uint8_t> TBitmap::Row(int y)
{
    // Any mutable row access detaches a shared image, even if nothing is then written.
    Image &image = writable();
    return {image.pixels.data()
            + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.rowBytes),
        static_cast<std::size_t>(image.rowBytes)};
}

std::span<const ColorEntry> TBitmap::ColorTable() const
{
    return m_image->colors;
}

void TBitmap::SetColorTable(std::span<const ColorEntry> entries)
{
    Image &image = writable();
    // Keeps the table's size. Extra entries are ignored, and missing ones become zeroed entries.
    const std::size_t count = image.colors.size();
    for (std::size_t i = 0; i < count; ++i)
        image.colors[i] = i < entries.size() ? entries[i] : ColorEntry {};
}

TBitmap::Image &TBitmap::writable()
{
    // Copy on write: when other TBitmaps share the image, this one takes a deep copy of it. If the
    // copy cannot be allocated, m_image is left unchanged.
    if (m_image.use_count() > 1) {
        const Image &shared = *m_image;
        auto copy = std::make_shared<Image>();
        copy->width = shared.width;
        copy->height = shared.height;
        copy->rowBytes = shared.rowBytes;
        copy->format = shared.format;
        copy->colors = shared.colors;
        if (shared.pixels.size() != 0) {
            try {
                copy->pixels = graphics::PixelBuffer(shared.pixels.size());
            } catch (const std::bad_alloc &) {
                throw EOutOfResources("Not enough memory for an image of "
                    + sizeText(shared.width, shared.height) + " pixels");
            }
            std::memcpy(copy->pixels.data(), shared.pixels.data(), shared.pixels.size());
        }
        m_image = std::move(copy);
    }
    return *m_image;
}

bool TBitmap::SharesPixelsWith(const TBitmap &other) const
{
    // Two empty bitmaps that share an Image do not count as sharing pixels.
    return m_image == other.m_image && m_image->pixels.size() != 0;
}

void TBitmap::Clear()
{
    const PixelFormat format = GetPixelFormat();
    *this = TBitmap(0, 0, format);
}

void TBitmap::SetPixelFormat(PixelFormat format)
{
    const PixelFormat from = GetPixelFormat();
    if (from == format)
        return;
    if (Empty()) {
        *this = TBitmap(Width(), Height(), format);
        return;
    }
    // Conversion is allowed to any true-colour format, or from one indexed format to a wider one.
    // Anything else, such as 8-bit to 4-bit, throws.
    if (!IsIndexed(format) || (IsIndexed(from) && BitsPerPixel(format) > BitsPerPixel(from))) {
        TBitmap converted(Width(), Height(), format, Fill::None);
        converted.TransparentColor = TransparentColor;
        const int width = Width();
        if (IsIndexed(format)) {
            // Indices are copied unchanged, so the old table is copied into the start of the
            // larger one and the rest is zeroed.
            std::vector<ColorEntry> colors(ColorTable().begin(), ColorTable().end());
            converted.SetColorTable(colors);
            const int fromBits = BitsPerPixel(from);
            const int toBits = BitsPerPixel(format);
            for (int y = 0; y < Height(); ++y) {
                const std::uint8_t *source = ScanLine(y);
                std::uint8_t *target = converted.ScanLine(y);
                // writeIndex keeps neighbouring bits, so each row is cleared first, which also
                // zeroes the padding.
                std::memset(target, 0, static_cast<std::size_t>(converted.RowBytes()));
                for (int x = 0; x < width; ++x)
                    writeIndex(target, x, toBits, indexAt(source, x, fromBits));
            }
        } else {
            for (int y = 0; y < Height(); ++y) {
                std::uint8_t *target = converted.ScanLine(y);
                rowToTrueColour(ScanLine(y), from, ColorTable(), target, format, width);
                // Zeroes the padding past the last pixel.
                const int used = width * (format == PixelFormat::pf32bit ? 4 : 3);
                std::memset(
                    target + used, 0, static_cast<std::size_t>(converted.RowBytes() - used));
            }
        }
        *this = std::move(converted);
        return;
    }
    throw EConvertError("Cannot convert a " + std::to_string(BitsPerPixel(from)) + "-bit image to "
        + std::to_string(BitsPerPixel(format)) + " bits per pixel");
}

void TBitmap::SetWidth(int width)
{
    SetSize(width, Height());
}
void TBitmap::SetHeight(int height)
{
    SetSize(Width(), height);
}

void TBitmap::SetSize(int width, int height)
{
    if (width == Width() && height == Height())
        return;
    const PixelFormat format = GetPixelFormat();
    TBitmap resized(width, height, format);
    resized.TransparentColor = TransparentColor;
    if (IsIndexed(format))
        resized.SetColorTable(ColorTable());
    if (resized.ByteSize() > 0 && ByteSize() > 0) {
        const int rows = std::min(height, Height());
        // Copies the overlapping columns: the whole bytes covering the narrower width, capped at
        // the old row stride.
        const auto bytes = static_cast<std::size_t>(RowBytesFor(std::min(width, Width()), format));
        for (int y = 0; y < rows; ++y)
            std::memcpy(resized.ScanLine(y), ScanLine(y),
                std::min(bytes, static_cast<std::size_t>(RowBytes())));
    }
    *this = std::move(resized);
}

TColor TBitmap::Pixel(int x, int y) const
{
    const std::uint8_t *row = ScanLine(y);
    const PixelFormat format = GetPixelFormat();
    if (IsIndexed(format)) {
        const unsigned index = indexAt(row, x, BitsPerPixel(format));
        const auto colors = ColorTable();
        const ColorEntry entry = index < colors.size() ? colors[index] : ColorEntry {};
        return TColor {entry.red} << 16 | TColor {entry.green} << 8 | entry.blue;
    }
    const std::uint8_t *pixel
        = row + static_cast<std::ptrdiff_t>(x) * (format == PixelFormat::pf32bit ? 4 : 3);
    // Stored order is blue, green, red; the result puts red in bits 16-23 and blue in the low
    // byte.
    return TColor {pixel[2]} << 16 | TColor {pixel[1]} << 8 | pixel[0];
}

void TBitmap::Assign(const TGraphic &source)
{
    // Only bitmaps can be assigned. The copy shares the source's image until either side writes to
    // it.
    if (const TBitmap *bitmap = source.AsBitmap()) {
        // Slices off a reader class: what is kept is the image itself.
        TBitmap copy(*bitmap);
        *this = std::move(copy);
        return;
    }
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

void TBitmap::Draw(TBitmap &target, int x, int y) const
{
    const PixelFormat to = target.GetPixelFormat();
    if (IsIndexed(to))
        throw EConvertError("Cannot draw on an image with a colour table");
    // Clips to the target. Example: target 100 wide, x = -10, source 30 wide gives left 0, right
    // 20, 20 pixels, starting at source column 10.
    const int left = std::max(0, x);
    const int top = std::max(0, y);
    const int right = std::min(target.Width(), x + Width());
    const int bottom = std::min(target.Height(), y + Height());
    if (left >= right || top >= bottom)
        return;
    const int step = to == PixelFormat::pf32bit ? 4 : 3;
    const int count = right - left;
    const int sourceLeft = left - x;
    // Same format: whole spans are copied with no conversion.
    if (GetPixelFormat() == to) {
        for (int row = top; row < bottom; ++row)
            std::memcpy(target.ScanLine(row) + left * step, ScanLine(row - y) + sourceLeft * step,
                static_cast<std::size_t>(count * step));
        return;
    }
    // Four bytes a pixel is enough for either output step. The full source row is converted, and
    // then only the visible part is copied.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(Width()) * 4);
    for (int row = top; row < bottom; ++row) {
        rowToTrueColour(
            ScanLine(row - y), GetPixelFormat(), ColorTable(), line.data(), to, Width());
        std::memcpy(target.ScanLine(row) + left * step, line.data() + sourceLeft * step,
            static_cast<std::size_t>(count * step));
    }
}
