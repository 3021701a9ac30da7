// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp.h"

#include "ByteReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace codecs {

namespace {

constexpr std::uint32_t CompressionRgb = 0;
constexpr std::uint32_t CompressionRle8 = 1;
constexpr std::uint32_t CompressionRle4 = 2;
constexpr std::uint32_t CompressionBitfields = 3;
constexpr std::uint32_t CompressionAlphaBitfields = 6;

constexpr std::size_t FileHeaderSize = 14;
constexpr std::size_t CoreHeaderSize = 12; // OS/2 1.x: 16-bit sizes, 3-byte colour entries
constexpr std::size_t LargestKnownHeader = 124;
constexpr std::int64_t RlePixelsPerByte = 65536;

enum Mask { Red, Green, Blue, Alpha };

// What the information header says, with the offsets resolved against the data it sits in.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, always positive
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = CompressionRgb;
    std::array<std::uint32_t, 4> masks {};
    std::array<ColorEntry, 256> colors {};
    std::size_t pixelOffset = 0;
};

// One colour channel of a bit-field pixel, scaled to 8 bits with rounding.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;
    std::vector<std::uint8_t> scaled; // by raw value, for channels up to 16 bits wide

    explicit Channel(std::uint32_t channelMask)
        : mask(channelMask)
    {
        if (mask == 0)
            return;
        shift = std::countr_zero(mask);
        maximum = mask >> shift;
        if (maximum <= 0xFFFF) {
            scaled.resize(std::size_t {maximum} + 1);
            for (std::uint32_t value = 0; value <= maximum; ++value)
                scaled[value] = static_cast<std::uint8_t>((value * 255u + maximum / 2) / maximum);
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (mask == 0)
            return 0;
        const std::uint32_t value = (pixel & mask) >> shift;
        if (!scaled.empty())
            return scaled[value];
        return static_cast<std::uint8_t>((std::uint64_t {value} * 255u + maximum / 2) / maximum);
    }
};

bool contiguous(std::uint32_t mask)
{
    if (mask == 0)
        return true;
    const std::uint32_t value = mask >> std::countr_zero(mask);
    return (value & (value + 1)) == 0;
}

inline std::uint8_t overWhite(unsigned colour, unsigned alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

bool compressionFits(std::uint32_t compression, int bits)
{
    switch (compression) {
    case CompressionRgb:
        return true;
    case CompressionRle8:
        return bits == 8;
    case CompressionRle4:
        return bits == 4;
    case CompressionBitfields:
    case CompressionAlphaBitfields:
        return bits == 16 || bits == 32;
    default:
        return false;
    }
}

// Where the colour table sits and how its entries are laid out.
struct TableLayout {
    std::size_t start = 0;
    std::size_t entryBytes = 4;
    std::uint32_t colorsUsed = 0;
};

// Reads the information header at `start` into the layout; the colour table follows it (and the
// masks a 40-byte header is followed by).
std::string_view readHeader(
    std::span<const std::uint8_t> data, std::size_t start, Layout &layout, TableLayout &table)
{
    ByteReader in(data);
    in.seek(start);
    const std::uint32_t headerSize = in.u32le();
    if (in.failed())
        return "truncated header";
    if (headerSize != CoreHeaderSize && headerSize < 16)
        return "bad header size";
    if (headerSize > in.remaining() + 4)
        return "truncated header";

    // Fields a shorter header leaves out read as zero.
    std::array<std::uint8_t, LargestKnownHeader> header {};
    in.seek(start);
    in.copy(header.data(), std::min<std::size_t>(headerSize, header.size()));
    ByteReader fields(header);
    fields.skip(4);

    table.start = start + headerSize;
    if (headerSize == CoreHeaderSize) {
        layout.width = fields.u16le();
        layout.height = fields.u16le();
        fields.skip(2); // planes
        layout.bits = fields.u16le();
        table.entryBytes = 3;
        return {};
    }
    layout.width = fields.s32le();
    const std::int64_t height = fields.s32le();
    layout.topDown = height < 0;
    layout.height = height < 0 ? -height : height;
    fields.skip(2); // planes
    layout.bits = fields.u16le();
    layout.compression = fields.u32le();
    fields.skip(12); // image size, resolution
    table.colorsUsed = fields.u32le();
    fields.skip(4); // important colours
    // OS/2 2.x headers (sizes other than the Windows ones) carry no masks and number their
    // compressions differently: 3 is Huffman and 4 is 24-bit RLE, neither of which we read.
    const bool os2 = headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize < 108;
    if (os2 && layout.compression >= CompressionBitfields)
        return "unsupported compression";
    // Headers of 52 bytes and more carry the masks (56 and more the alpha mask too); the
    // 40-byte one is followed by them.
    if (!os2 && headerSize >= 52) {
        for (std::uint32_t &mask : layout.masks)
            mask = fields.u32le();
        if (headerSize < 56)
            layout.masks[Alpha] = 0;
    } else if (headerSize == 40
        && (layout.compression == CompressionBitfields
            || layout.compression == CompressionAlphaBitfields)) {
        const int count = layout.compression == CompressionAlphaBitfields ? 4 : 3;
        in.seek(table.start);
        for (int i = 0; i < count; ++i)
            layout.masks[static_cast<std::size_t>(i)] = in.u32le();
        if (in.failed())
            return "truncated header";
        table.start += static_cast<std::size_t>(count) * 4;
    }
    return {};
}

bool isIndexed(int bits)
{
    return bits == 1 || bits == 4 || bits == 8;
}

// Refuses sizes, depths, compressions and masks we cannot read, and fills in the fixed channels
// of plain 16 and 32-bit pixels.
std::string_view checkPixels(Layout &layout)
{
    if (layout.width <= 0 || layout.height <= 0)
        return "bad size";

    const std::uint32_t compression = layout.compression;
    const int bits = layout.bits;
    if (!isIndexed(bits) && bits != 16 && bits != 24 && bits != 32)
        return "unsupported depth";
    if (!compressionFits(compression, bits))
        return "unsupported compression";
    if (compression == CompressionRgb) {
        // Plain 16 and 32-bit pixels have fixed channels; a header with an alpha mask still
        // names where the alpha is.
        if (bits == 16)
            layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
        else if (bits == 32)
            layout.masks = {0xFF0000, 0xFF00, 0xFF, layout.masks[Alpha]};
    }
    if (bits == 16 || bits == 32) {
        for (std::uint32_t mask : layout.masks) {
            if (!contiguous(mask) || (bits == 16 && mask > 0xFFFF))
                return "bad bit masks";
        }
    }
    return {};
}

// Resolves where the pixels start and reads the colour table of an indexed image. A file passes
// the offset its header names (0 when it names none); a bare DIB has its pixels straight after
// the colour table.
std::string_view readColorTable(std::span<const std::uint8_t> data, const TableLayout &table,
    std::optional<std::uint32_t> fileOffset, Layout &layout)
{
    const int bits = layout.bits;
    const bool indexed = isIndexed(bits);
    // Indexed images without a count have the full table; others may carry a table for
    // palette devices, which we pass over.
    std::int64_t tableEntries = table.colorsUsed;
    if (indexed && table.colorsUsed == 0)
        tableEntries = std::int64_t {1} << bits;
    const std::int64_t tableEnd = static_cast<std::int64_t>(table.start)
        + tableEntries * static_cast<std::int64_t>(table.entryBytes);
    std::int64_t pixelOffset = tableEnd;
    if (fileOffset && *fileOffset != 0)
        pixelOffset = *fileOffset;
    if (pixelOffset > static_cast<std::int64_t>(data.size()))
        return "bad pixel offset";
    layout.pixelOffset = static_cast<std::size_t>(pixelOffset);

    if (!indexed)
        return {};
    // A table cut short by the pixel offset leaves the remaining entries black.
    const auto start64 = static_cast<std::int64_t>(table.start);
    const std::int64_t limit = pixelOffset > start64 ? std::min(tableEnd, pixelOffset) : tableEnd;
    const std::int64_t available = (limit - start64) / static_cast<std::int64_t>(table.entryBytes);
    const auto count = static_cast<std::size_t>(std::min({available, std::int64_t {1} << bits}));
    ByteReader in(data);
    in.seek(table.start);
    for (std::size_t i = 0; i < count; ++i) {
        ColorEntry &entry = layout.colors[i];
        entry.blue = in.u8();
        entry.green = in.u8();
        entry.red = in.u8();
        if (table.entryBytes == 4)
            in.skip(1);
    }
    if (in.failed())
        return "truncated header";
    return {};
}

// Reads the information header at `start` and the colour table after it.
std::string_view readLayout(std::span<const std::uint8_t> data, std::size_t start,
    std::optional<std::uint32_t> fileOffset, Layout &layout)
{
    TableLayout table;
    if (std::string_view error = readHeader(data, start, layout, table); !error.empty())
        return error;
    if (std::string_view error = checkPixels(layout); !error.empty())
        return error;
    return readColorTable(data, table, fileOffset, layout);
}

PixelFormat outputFormat(int bits)
{
    switch (bits) {
    case 1:
        return PixelFormat::pf1bit;
    case 4:
        return PixelFormat::pf4bit;
    case 8:
        return PixelFormat::pf8bit;
    case 32:
        return PixelFormat::pf32bit;
    default:
        return PixelFormat::pf24bit;
    }
}

std::size_t outputRow(const Layout &layout, std::int64_t fileRow)
{
    return static_cast<std::size_t>(layout.topDown ? fileRow : layout.height - 1 - fileRow);
}

// Rows of the file are stored as ours are (4-byte aligned, same bit order), so indexed and 24-bit
// rows are copied whole.
void copyRows(const Layout &layout, const std::uint8_t *pixels, std::int64_t stride,
    std::size_t usedBytes, TBitmap &out)
{
    for (std::int64_t y = 0; y < layout.height; ++y) {
        std::span<std::uint8_t> row = out.Row(static_cast<int>(outputRow(layout, y)));
        std::memcpy(row.data(), pixels + y * stride, usedBytes);
        std::memset(row.data() + usedBytes, 0, row.size() - usedBytes);
    }
}

// How the alpha channel is used. All zero is what writers leave when they have no alpha, and
// all at the maximum needs no compositing.
enum class AlphaUse { None, Opaque, Varied };

AlphaUse alphaUse(const Layout &layout, const std::uint8_t *pixels, std::int64_t stride)
{
    const std::uint32_t alphaMask = layout.masks[Alpha];
    if (alphaMask == 0)
        return AlphaUse::None;
    const auto width = static_cast<std::size_t>(layout.width);
    std::uint32_t any = 0;
    std::uint32_t all = alphaMask;
    for (std::int64_t y = 0; y < layout.height; ++y) {
        const std::uint8_t *source = pixels + y * stride;
        if (layout.bits == 32) {
            for (std::size_t x = 0; x < width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, source + x * 4, 4);
                any |= pixel;
                all &= pixel;
            }
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t pixel
                    = std::uint32_t {source[x * 2]} | std::uint32_t {source[x * 2 + 1]} << 8;
                any |= pixel;
                all &= pixel;
            }
        }
        if ((any & alphaMask) != 0 && (all & alphaMask) != alphaMask)
            return AlphaUse::Varied;
    }
    return (any & alphaMask) == 0 ? AlphaUse::None : AlphaUse::Opaque;
}

// 32-bit pixels in the common blue, green, red, alpha order.
void convertStandard32(
    const Layout &layout, const std::uint8_t *pixels, std::int64_t stride, bool alpha, TBitmap &out)
{
    const auto width = static_cast<std::size_t>(layout.width);
    for (std::int64_t y = 0; y < layout.height; ++y) {
        const std::uint8_t *source = pixels + y * stride;
        std::uint8_t *target = out.Row(static_cast<int>(outputRow(layout, y))).data();
        if (!alpha) {
            for (std::size_t x = 0; x < width; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, source + x * 4, 4);
                pixel &= 0x00FFFFFFu;
                std::memcpy(target + x * 4, &pixel, 4);
            }
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned a = source[x * 4 + 3];
            target[x * 4] = overWhite(source[x * 4], a);
            target[x * 4 + 1] = overWhite(source[x * 4 + 1], a);
            target[x * 4 + 2] = overWhite(source[x * 4 + 2], a);
            target[x * 4 + 3] = 0;
        }
    }
}

void convertBitfields(
    const Layout &layout, const std::uint8_t *pixels, std::int64_t stride, bool alpha, TBitmap &out)
{
    const Channel red(layout.masks[Red]), green(layout.masks[Green]), blue(layout.masks[Blue]);
    const Channel opacity(alpha ? layout.masks[Alpha] : 0);
    const auto width = static_cast<std::size_t>(layout.width);
    const std::size_t inStep = layout.bits == 32 ? 4 : 2;
    const std::size_t outStep = layout.bits == 32 ? 4 : 3;
    for (std::int64_t y = 0; y < layout.height; ++y) {
        const std::uint8_t *source = pixels + y * stride;
        std::span<std::uint8_t> row = out.Row(static_cast<int>(outputRow(layout, y)));
        std::uint8_t *target = row.data();
        for (std::size_t x = 0; x < width; ++x, source += inStep, target += outStep) {
            std::uint32_t pixel = std::uint32_t {source[0]} | std::uint32_t {source[1]} << 8;
            if (inStep == 4)
                pixel |= std::uint32_t {source[2]} << 16 | std::uint32_t {source[3]} << 24;
            std::uint8_t b = blue(pixel), g = green(pixel), r = red(pixel);
            if (alpha) {
                const unsigned a = opacity(pixel);
                b = overWhite(b, a);
                g = overWhite(g, a);
                r = overWhite(r, a);
            }
            target[0] = b;
            target[1] = g;
            target[2] = r;
            if (outStep == 4)
                target[3] = 0;
        }
        const std::size_t used = width * outStep;
        std::memset(row.data() + used, 0, row.size() - used);
    }
}

// Run-length data. Pixels that would land outside the image are dropped: writers pad rows with
// a run past the width (ImageMagick does), and a delta may leave the image before the end
// marker. Pixels the data skips keep colour 0.
std::string_view decodeRle(const Layout &layout, std::span<const std::uint8_t> data, TBitmap &out)
{
    const std::uint8_t *p = data.data();
    const std::uint8_t *const end = p + data.size();
    const bool four = layout.compression == CompressionRle4;
    const std::int64_t width = layout.width;
    const std::int64_t height = layout.height;
    // The rows of a bitmap are one block, so the image is cleared and addressed from its start.
    std::uint8_t *const pixels = out.Row(0).data();
    const auto stride = static_cast<std::size_t>(out.RowBytes());
    std::memset(pixels, 0, static_cast<std::size_t>(out.ByteSize()));
    const auto rowAt
        = [&](std::int64_t fileRow) { return pixels + outputRow(layout, fileRow) * stride; };
    std::int64_t x = 0;
    std::int64_t y = 0;
    // How many of count pixels at x fall inside the image; 0 outside it.
    const auto inside = [&](std::int64_t count) {
        return y < height && x < width ? static_cast<std::size_t>(std::min(count, width - x)) : 0;
    };
    const auto put = [four](std::uint8_t *row, std::int64_t at, unsigned index) {
        const auto column = static_cast<std::size_t>(at);
        if (!four) {
            row[column] = static_cast<std::uint8_t>(index);
        } else if (column & 1) {
            row[column / 2] = static_cast<std::uint8_t>((row[column / 2] & 0xF0u) | index);
        } else {
            row[column / 2] = static_cast<std::uint8_t>((row[column / 2] & 0x0Fu) | index << 4);
        }
    };
    for (;;) {
        if (end - p < 2)
            return "truncated data";
        const unsigned count = p[0];
        const unsigned value = p[1];
        p += 2;
        if (count > 0) {
            if (const std::size_t shown = inside(count)) {
                std::uint8_t *row = rowAt(y);
                if (!four) {
                    std::memset(row + x, static_cast<int>(value), shown);
                } else {
                    for (std::size_t i = 0; i < shown; ++i)
                        put(row, x + static_cast<std::int64_t>(i),
                            i & 1 ? value & 0x0Fu : value >> 4);
                }
            }
            x += count;
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return {};
        } else if (value == 2) { // delta: move right and up
            if (end - p < 2)
                return "truncated data";
            x += p[0];
            y += p[1];
            p += 2;
        } else { // absolute block of `value` pixels, padded to a 16-bit boundary
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t {1};
            if (static_cast<std::size_t>(end - p) < padded)
                return "truncated data";
            if (const std::size_t shown = inside(value)) {
                std::uint8_t *row = rowAt(y);
                if (!four) {
                    std::memcpy(row + x, p, shown);
                } else {
                    for (std::size_t i = 0; i < shown; ++i)
                        put(row, x + static_cast<std::int64_t>(i),
                            i & 1 ? p[i / 2] & 0x0Fu : p[i / 2] >> 4);
                }
            }
            x += value;
            p += padded;
        }
    }
}

// An icon's AND mask: set bits are pixels the icon leaves out, which come out white.
void applyIconMask(std::span<const std::uint8_t> mask, std::int64_t stride, TBitmap &image)
{
    const int width = image.Width();
    const int height = image.Height();
    bool anySet = false;
    for (int y = 0; y < height && !anySet; ++y) {
        const std::uint8_t *row = mask.data() + y * stride;
        for (int x = 0; x < width; ++x) {
            if (row[x / 8] & (0x80u >> (x % 8))) {
                anySet = true;
                break;
            }
        }
    }
    if (!anySet)
        return;
    if (IsIndexed(image.GetPixelFormat()))
        image.SetPixelFormat(PixelFormat::pf24bit);
    const std::size_t step = image.GetPixelFormat() == PixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *bits = mask.data() + static_cast<std::int64_t>(height - 1 - y) * stride;
        std::uint8_t *row = image.Row(y).data();
        for (int x = 0; x < width; ++x) {
            if (bits[x / 8] & (0x80u >> (x % 8)))
                std::memset(row + static_cast<std::size_t>(x) * step, 0xFF, 3);
        }
    }
}

Decoded decodeAt(std::span<const std::uint8_t> data, std::size_t start,
    std::optional<std::uint32_t> fileOffset, bool iconMask)
{
    Layout layout;
    if (const std::string_view failure = readLayout(data, start, fileOffset, layout);
        !failure.empty())
        return failed(failure);
    if (iconMask) {
        // The height counts the colour image and the mask below it in the data.
        if (layout.topDown || layout.height < 2)
            return failed("bad size");
        layout.height /= 2;
        // Icons keep an alpha channel in plain 32-bit pixels.
        if (layout.bits == 32 && layout.compression == CompressionRgb)
            layout.masks[Alpha] = 0xFF000000u;
    }
    const PixelFormat format = outputFormat(layout.bits);
    if (!SizeAllowed(layout.width, layout.height, format))
        return failed("bad size");

    const std::span<const std::uint8_t> pixelData = data.subspan(layout.pixelOffset);
    const bool compressed
        = layout.compression == CompressionRle8 || layout.compression == CompressionRle4;
    const std::int64_t stride = (layout.width * layout.bits + 31) / 32 * 4;
    const std::int64_t usedBytes = (layout.width * layout.bits + 7) / 8;
    // The last row may come without its padding.
    if (!compressed
        && stride * (layout.height - 1) + usedBytes > static_cast<std::int64_t>(pixelData.size()))
        return failed("truncated pixel data");

    // A run-length image is filled in full whatever its data says, and its end marker may come
    // at once; data of one byte for more than 65536 pixels is damage, not a picture (a real
    // 1920 x 1080 one takes kilobytes), and would cost seconds and gigabytes.
    if (compressed
        && layout.width * layout.height
            > static_cast<std::int64_t>(pixelData.size()) * RlePixelsPerByte)
        return failed("too little data");

    std::optional<TBitmap> allocated = allocate(layout.width, layout.height, format);
    if (!allocated)
        return failed("out of memory");
    TBitmap &out = *allocated;
    if (IsIndexed(format))
        out.SetColorTable(std::span(layout.colors).first(std::size_t {1} << layout.bits));

    const std::uint8_t *pixels = pixelData.data();
    AlphaUse alpha = AlphaUse::None;
    if (compressed) {
        if (const std::string_view failure = decodeRle(layout, pixelData, out); !failure.empty())
            return failed(failure);
    } else if (layout.bits == 16 || layout.bits == 32) {
        alpha = alphaUse(layout, pixels, stride);
        const bool composite = alpha == AlphaUse::Varied;
        const auto &masks = layout.masks;
        if (layout.bits == 32 && masks[Red] == 0xFF0000 && masks[Green] == 0xFF00
            && masks[Blue] == 0xFF && (masks[Alpha] == 0 || masks[Alpha] == 0xFF000000u))
            convertStandard32(layout, pixels, stride, composite, out);
        else
            convertBitfields(layout, pixels, stride, composite, out);
    } else {
        copyRows(layout, pixels, stride, static_cast<std::size_t>(usedBytes), out);
    }

    // An icon with an alpha channel leaves its mask unused.
    if (iconMask && alpha == AlphaUse::None) {
        const std::int64_t maskStride = (layout.width + 31) / 32 * 4;
        const std::int64_t maskStart = compressed ? -1 : stride * layout.height;
        // Some writers leave the mask out; then nothing is masked.
        if (maskStart >= 0
            && maskStart + maskStride * layout.height
                <= static_cast<std::int64_t>(pixelData.size()))
            applyIconMask(pixelData.subspan(static_cast<std::size_t>(maskStart)), maskStride, out);
    }
    return {std::move(out), {}};
}

} // namespace

Decoded decodeBmp(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const std::uint16_t signature = in.u16le();
    in.skip(8); // file size, reserved
    const std::uint32_t pixelOffset = in.u32le();
    if (in.failed())
        return failed("truncated header");
    if (signature != 0x4D42) // "BM"
        return failed("bad signature");
    return decodeAt(file, FileHeaderSize, pixelOffset, false);
}

Decoded decodeDib(std::span<const std::uint8_t> dib, bool iconMask)
{
    return decodeAt(dib, 0, std::nullopt, iconMask);
}

std::optional<DibPicture> decodeDibPicture(std::span<const std::uint8_t> dib, std::uint32_t usage)
{
    if (usage != 0)
        return std::nullopt;
    // Rows run bottom-up unless the height is negative; the old core header is always bottom-up.
    ByteReader in(dib);
    const std::uint32_t headerSize = in.u32le();
    bool bottomUp = true;
    if (headerSize >= 40) {
        in.skip(4);
        bottomUp = in.s32le() > 0;
    }
    Decoded decoded = decodeDib(dib);
    if (decoded.image.Empty())
        return std::nullopt;
    DibPicture picture {std::move(decoded.image), bottomUp};
    TBitmap &bitmap = picture.bitmap;
    if (IsIndexed(bitmap.GetPixelFormat())) {
        try {
            bitmap.SetPixelFormat(PixelFormat::pf32bit);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    return picture;
}

} // namespace codecs
