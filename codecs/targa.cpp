// SPDX-License-Identifier: GPL-3.0-or-later
#include "targa.h"

#include "ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>

void TTargaGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeTarga(bytes), "Targa");
}

namespace codecs {

namespace {

enum ImageType : std::uint8_t { Mapped = 1, TrueColour = 2, Grey = 3 };

constexpr std::int64_t MaxPacket = 128;

// 5-bit channels scaled to 8 bits, rounding to nearest.
constexpr std::array<std::uint8_t, 32> FiveBits = [] {
    std::array<std::uint8_t, 32> table {};
    for (unsigned i = 0; i < 32; ++i)
        table[i] = static_cast<std::uint8_t>((i * 255 + 15) / 31);
    return table;
}();

inline std::uint8_t overWhite(unsigned colour, unsigned alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// How a file pixel becomes ours: 8-bit indexes and grey, and 24 and 32-bit pixels (blue, green,
// red, alpha) are stored as we store them; 15 and 16-bit colours widen to 24 bits; 16-bit grey
// (a grey byte, then an alpha byte) widens to 32 bits, to be flattened and narrowed at the end.
enum class FilePixel { Same, FiveBitColour, GreyAlpha };

struct PixelLayout {
    FilePixel kind = FilePixel::Same;
    int fileBytes = 1;
};

// Turns count file pixels into our layout. The top bit of a 16-bit colour is an attribute no
// writer uses consistently; it is ignored.
void convertPixels(
    const std::uint8_t *source, std::size_t count, PixelLayout layout, std::uint8_t *target)
{
    switch (layout.kind) {
    case FilePixel::Same:
        std::memcpy(target, source, count * static_cast<std::size_t>(layout.fileBytes));
        return;
    case FilePixel::FiveBitColour:
        for (std::size_t i = 0; i < count; ++i, source += 2, target += 3) {
            const unsigned pixel = source[0] | unsigned {source[1]} << 8;
            target[0] = FiveBits[pixel & 0x1F];
            target[1] = FiveBits[(pixel >> 5) & 0x1F];
            target[2] = FiveBits[(pixel >> 10) & 0x1F];
        }
        return;
    case FilePixel::GreyAlpha:
        for (std::size_t i = 0; i < count; ++i, source += 2, target += 4) {
            target[0] = target[1] = target[2] = source[0];
            target[3] = source[1];
        }
        return;
    }
}

ColorEntry mapEntry(const std::uint8_t *source, int bytes)
{
    if (bytes == 2) {
        std::array<std::uint8_t, 3> colour {};
        convertPixels(source, 1, {FilePixel::FiveBitColour, 2}, colour.data());
        return {colour[0], colour[1], colour[2], 0};
    }
    return {source[0], source[1], source[2], bytes == 4 ? source[3] : std::uint8_t {0}};
}

// Pixels in file order: rows from the file's first to its last, each in the file's direction.
// Rows are mapped to ours by the origin; right-to-left rows are turned round afterwards.
class RowCursor
{
public:
    RowCursor(TBitmap &out, bool topFirst, std::size_t pixelBytes)
        : m_out(out)
        , m_topFirst(topFirst)
        , m_pixelBytes(pixelBytes)
        , m_width(static_cast<std::size_t>(out.Width()))
    {
        startRow();
    }
    // Pixels left in the current row, and a place to put them.
    std::size_t rowLeft() const { return m_width - m_x; }
    std::uint8_t *at() const { return m_row + m_x * m_pixelBytes; }
    void advance(std::size_t pixels)
    {
        m_x += pixels;
        if (m_x == m_width) {
            const std::span<std::uint8_t> row = m_out.Row(rowIndex());
            const std::size_t used = m_width * m_pixelBytes;
            std::memset(row.data() + used, 0, row.size() - used);
            m_x = 0;
            ++m_fileRow;
            if (m_fileRow < m_out.Height())
                startRow();
        }
    }

private:
    int rowIndex() const { return m_topFirst ? m_fileRow : m_out.Height() - 1 - m_fileRow; }
    void startRow() { m_row = m_out.Row(rowIndex()).data(); }

    TBitmap &m_out;
    bool m_topFirst;
    std::size_t m_pixelBytes;
    std::size_t m_width;
    std::uint8_t *m_row = nullptr;
    std::size_t m_x = 0;
    int m_fileRow = 0;
};

// Writes one pixel count times. Long runs go in blocks of sixteen pixels: byte stores into a new
// image stall on every cache line.
template <std::size_t PixelBytes>
void repeatPixel(std::uint8_t *target, const std::array<std::uint8_t, 4> &pixel, std::size_t count)
{
    constexpr std::size_t BlockPixels = 16;
    if (count >= BlockPixels) {
        std::array<std::uint8_t, BlockPixels * PixelBytes> block;
        for (std::size_t i = 0; i < BlockPixels; ++i)
            std::memcpy(block.data() + i * PixelBytes, pixel.data(), PixelBytes);
        for (; count >= BlockPixels; count -= BlockPixels, target += block.size())
            std::memcpy(target, block.data(), block.size());
    }
    for (; count > 0; --count, target += PixelBytes)
        std::memcpy(target, pixel.data(), PixelBytes);
}

// Run-length packets may run on from one row into the next, but never past the last pixel.
// A stream that ends early makes the file a refusal, as a short uncompressed file does.
std::string_view decodeRle(std::span<const std::uint8_t> data, PixelLayout layout,
    std::size_t pixelBytes, std::int64_t pixels, RowCursor &cursor)
{
    const std::uint8_t *p = data.data();
    const std::uint8_t *const end = p + data.size();
    const auto bytes = static_cast<std::size_t>(layout.fileBytes);
    std::array<std::uint8_t, 4> colour {};
    while (pixels > 0) {
        if (p == end)
            return "truncated data";
        const std::uint8_t header = *p++;
        const std::size_t count = (header & 0x7Fu) + 1u;
        if (static_cast<std::int64_t>(count) > pixels)
            return "bad run";
        pixels -= static_cast<std::int64_t>(count);
        const std::size_t need = header & 0x80u ? bytes : bytes * count;
        if (static_cast<std::size_t>(end - p) < need)
            return "truncated data";
        if (header & 0x80u) {
            convertPixels(p, 1, layout, colour.data());
            p += bytes;
            for (std::size_t left = count; left > 0;) {
                const std::size_t chunk = std::min(left, cursor.rowLeft());
                std::uint8_t *target = cursor.at();
                if (pixelBytes == 1)
                    std::memset(target, colour[0], chunk);
                else if (pixelBytes == 3)
                    repeatPixel<3>(target, colour, chunk);
                else
                    repeatPixel<4>(target, colour, chunk);
                cursor.advance(chunk);
                left -= chunk;
            }
        } else {
            for (std::size_t left = count; left > 0;) {
                const std::size_t chunk = std::min(left, cursor.rowLeft());
                convertPixels(p, chunk, layout, cursor.at());
                p += chunk * bytes;
                cursor.advance(chunk);
                left -= chunk;
            }
        }
    }
    return {};
}

void mirrorRows(TBitmap &out, std::size_t pixelBytes)
{
    const auto width = static_cast<std::size_t>(out.Width());
    std::array<std::uint8_t, 4> swap {};
    for (int y = 0; y < out.Height(); ++y) {
        std::uint8_t *row = out.Row(y).data();
        for (std::size_t left = 0, right = width - 1; left < right; ++left, --right) {
            std::memcpy(swap.data(), row + left * pixelBytes, pixelBytes);
            std::memcpy(row + left * pixelBytes, row + right * pixelBytes, pixelBytes);
            std::memcpy(row + right * pixelBytes, swap.data(), pixelBytes);
        }
    }
}

// Alpha that is zero everywhere is what writers leave when they have none, and alpha at 255
// everywhere needs no compositing: in both the colours are kept as they are.
void flattenAlpha(TBitmap &out)
{
    const auto width = static_cast<std::size_t>(out.Width());
    unsigned any = 0;
    unsigned all = 255;
    for (int y = 0; y < out.Height(); ++y) {
        const std::uint8_t *row = out.ScanLine(y);
        for (std::size_t x = 0; x < width; ++x) {
            any |= row[x * 4 + 3];
            all &= row[x * 4 + 3];
        }
    }
    if (any == 0)
        return;
    const bool composite = all != 255;
    for (int y = 0; y < out.Height(); ++y) {
        std::uint8_t *row = out.Row(y).data();
        for (std::size_t x = 0; x < width; ++x, row += 4) {
            if (composite) {
                const unsigned alpha = row[3];
                row[0] = overWhite(row[0], alpha);
                row[1] = overWhite(row[1], alpha);
                row[2] = overWhite(row[2], alpha);
            }
            row[3] = 0;
        }
    }
}

// Grey that was widened to 32 bits for its alpha, back to 8-bit grey once flattened.
Decoded narrowToGrey(const TBitmap &wide, const std::array<ColorEntry, 256> &greyLevels)
{
    std::optional<TBitmap> allocated = allocate(wide.Width(), wide.Height(), PixelFormat::pf8bit);
    if (!allocated)
        return failed("out of memory");
    TBitmap &out = *allocated;
    out.SetColorTable(greyLevels);
    const auto width = static_cast<std::size_t>(wide.Width());
    for (int y = 0; y < out.Height(); ++y) {
        const std::uint8_t *source = wide.ScanLine(y);
        const std::span<std::uint8_t> row = out.Row(y);
        for (std::size_t x = 0; x < width; ++x)
            row[x] = source[x * 4];
        std::memset(row.data() + width, 0, row.size() - width);
    }
    return {std::move(out), {}};
}

} // namespace

Decoded decodeTarga(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const std::uint8_t idLength = in.u8();
    const std::uint8_t mapType = in.u8();
    const std::uint8_t imageType = in.u8();
    const std::uint16_t mapFirst = in.u16le();
    const std::uint16_t mapLength = in.u16le();
    const std::uint8_t mapEntryBits = in.u8();
    in.skip(4); // origin on screen
    const std::uint16_t width = in.u16le();
    const std::uint16_t height = in.u16le();
    const std::uint8_t depth = in.u8();
    const std::uint8_t descriptor = in.u8();
    if (in.failed())
        return failed("truncated header");

    const bool rle = imageType >= 9;
    const int type = rle ? imageType - 8 : imageType;
    if (type < Mapped || type > Grey || (imageType > 3 && !rle) || imageType > 11)
        return failed("unsupported image type");
    if (mapType > 1 || (type == Mapped && mapType != 1))
        return failed("bad colour map");
    const bool depthKnown = type == TrueColour
        ? depth == 15 || depth == 16 || depth == 24 || depth == 32
        : depth == 8 || (type == Grey && depth == 16);
    if (!depthKnown)
        return failed("unsupported depth");
    if (width == 0 || height == 0)
        return failed("bad size");
    in.skip(idLength);

    std::array<ColorEntry, 256> colours {};
    if (type == Grey) {
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            colours[i] = {level, level, level, 0};
        }
    }
    if (mapType == 1) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
            return failed("bad colour map");
        const int entryBytes = (mapEntryBits + 7) / 8;
        const std::span<const std::uint8_t> map
            = in.bytes(std::size_t {mapLength} * static_cast<std::size_t>(entryBytes));
        if (in.failed())
            return failed("truncated colour map");
        // The map may start at any index; indexes it does not cover stay black.
        if (type == Mapped) {
            bool alpha = false;
            for (std::size_t i = 0; i < mapLength && mapFirst + i < colours.size(); ++i) {
                colours[mapFirst + i]
                    = mapEntry(map.data() + i * static_cast<std::size_t>(entryBytes), entryBytes);
                alpha |= colours[mapFirst + i].reserved != 0;
            }
            for (ColorEntry &entry : colours) {
                if (alpha) {
                    entry = {overWhite(entry.blue, entry.reserved),
                        overWhite(entry.green, entry.reserved),
                        overWhite(entry.red, entry.reserved), 0};
                }
                entry.reserved = 0;
            }
        }
    }

    const int fileBytes = (depth + 7) / 8;
    const bool greyAlpha = type == Grey && depth == 16;
    const PixelLayout layout = {greyAlpha ? FilePixel::GreyAlpha
            : fileBytes == 2              ? FilePixel::FiveBitColour
                                          : FilePixel::Same,
        fileBytes};
    const PixelFormat format = greyAlpha || (type == TrueColour && depth == 32)
        ? PixelFormat::pf32bit
        : type != TrueColour ? PixelFormat::pf8bit
                             : PixelFormat::pf24bit;
    if (!SizeAllowed(width, height, format))
        return failed("bad size");
    const std::int64_t pixels = std::int64_t {width} * height;
    // A packet holds at most 128 pixels, so a run-length file needs at least this many bytes.
    const std::int64_t minimum
        = rle ? (pixels + MaxPacket - 1) / MaxPacket * (1 + fileBytes) : pixels * fileBytes;
    if (minimum > static_cast<std::int64_t>(in.remaining()))
        return failed("truncated pixel data");

    std::optional<TBitmap> allocated = allocate(width, height, format);
    if (!allocated)
        return failed("out of memory");
    TBitmap &out = *allocated;
    if (format == PixelFormat::pf8bit)
        out.SetColorTable(colours);

    const std::size_t pixelBytes = static_cast<std::size_t>(BitsPerPixel(format)) / 8;
    const bool topFirst = descriptor & 0x20;
    const bool rightToLeft = descriptor & 0x10;
    RowCursor cursor(out, topFirst, pixelBytes);
    const std::span<const std::uint8_t> data = file.subspan(in.position());
    if (rle) {
        if (const std::string_view failure = decodeRle(data, layout, pixelBytes, pixels, cursor);
            !failure.empty())
            return failed(failure);
    } else {
        const std::size_t rowFileBytes = std::size_t {width} * static_cast<std::size_t>(fileBytes);
        for (int y = 0; y < height; ++y) {
            convertPixels(data.data() + static_cast<std::size_t>(y) * rowFileBytes, width, layout,
                cursor.at());
            cursor.advance(width);
        }
    }
    if (rightToLeft)
        mirrorRows(out, pixelBytes);
    if (format == PixelFormat::pf32bit)
        flattenAlpha(out);
    if (greyAlpha)
        return narrowToGrey(out, colours);
    return {std::move(out), {}};
}

} // namespace codecs
