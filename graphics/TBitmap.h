// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TGraphic.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

enum class PixelFormat : std::uint8_t {
    pf1bit = 1,
    pf4bit = 4,
    pf8bit = 8,
    pf24bit = 24, // blue, green, red
    pf32bit = 32, // blue, green, red and a fourth byte that carries no colour
};

// The screen's format, which a new bitmap and every clipboard capture has.
inline constexpr PixelFormat pfDevice = PixelFormat::pf32bit;

inline constexpr int BitsPerPixel(PixelFormat format)
{
    return static_cast<int>(format);
}
inline constexpr bool IsIndexed(PixelFormat format)
{
    return BitsPerPixel(format) <= 8;
}

// One colour-table entry, laid out as in a BMP file.
struct ColorEntry {
    std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
    friend bool operator==(const ColorEntry &, const ColorEntry &) = default;
};

// A colour as 0x00RRGGBB.
using TColor = std::uint32_t;

// The largest pixel buffer a bitmap holds; larger images are refused with EOutOfResources.
inline constexpr std::int64_t MaxBitmapBytes = std::int64_t {1} << 31;

// Bytes in one row of the given width, padded to a multiple of 4 as in a BMP.
std::int64_t RowBytesFor(std::int64_t width, PixelFormat format);

// True when a width × height image of the format may be made: both above zero and the pixels
// within MaxBitmapBytes. Readers check this before they allocate.
bool SizeAllowed(std::int64_t width, std::int64_t height, PixelFormat format);

// The raster image: rows top-down, each RowBytes() long. A copy shares the pixels until either
// side is written through a non-const accessor (copy on write); reading never copies.
class TBitmap : public TGraphic
{
public:
    enum class Fill { White, None };

    // No image (0 × 0) in the device format.
    TBitmap();
    // A white image; throws EOutOfResources when it is too large or memory is short. With
    // Fill::None the pixels are left as they come (for readers that write every row).
    TBitmap(int width, int height, PixelFormat format = pfDevice, Fill fill = Fill::White);

    TBitmap(const TBitmap &) = default;
    TBitmap &operator=(const TBitmap &) = default;
    TBitmap(TBitmap &&) noexcept = default;
    TBitmap &operator=(TBitmap &&) noexcept = default;

    int Width() const override;
    int Height() const override;
    std::string ClassName() const override { return "TBitmap"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TBitmap>(*this); }
    const TBitmap *AsBitmap() const override { return this; }
    void Draw(TBitmap &target, int x, int y) const override;

    PixelFormat GetPixelFormat() const;
    // Converts the content to the format. Indexed images widen to any larger format; true-colour
    // images convert between 24 and 32 bits (the fourth byte becomes 0). Narrowing a true-colour
    // image to a colour table is not supported and throws EConvertError.
    void SetPixelFormat(PixelFormat format);

    // Resizing keeps the overlapping top-left part and fills the rest with white; a width or
    // height of 0 leaves no image.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    int RowBytes() const;
    // Bytes of pixels held; 0 while either side is 0.
    std::int64_t ByteSize() const { return Empty() ? 0 : std::int64_t {RowBytes()} * Height(); }

    std::span<const std::uint8_t> Row(int y) const;
    std::span<std::uint8_t> Row(int y);
    const std::uint8_t *ScanLine(int y) const { return Row(y).data(); }
    std::uint8_t *ScanLine(int y) { return Row(y).data(); }

    // Indexed formats: 2^depth entries. True-colour formats: empty.
    std::span<const ColorEntry> ColorTable() const;
    // Copies as many entries as the table holds; missing ones become black.
    void SetColorTable(std::span<const ColorEntry> entries);

    std::optional<TColor> TransparentColor;

    // Shares pixels with the bitmap, replacing its own (the platform's bitmap assignment).
    void Assign(const TBitmap &source) { *this = source; }
    // Takes a graphic's bitmap rendering; throws EConvertError ("Cannot assign a %s to a %s")
    // for a graphic that has none.
    void Assign(const TGraphic &source);

    // Empties the bitmap (0 × 0), keeping its pixel format.
    void Clear();

    bool SharesPixelsWith(const TBitmap &other) const;

    // The 32-bit value (0x00RRGGBB) of the pixel at (x, y), whatever the format; for tests and
    // slow paths only.
    TColor Pixel(int x, int y) const;

private:
    struct Image;
    std::shared_ptr<Image> m_image;

    Image &writable();
};
