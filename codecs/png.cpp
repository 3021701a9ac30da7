// SPDX-License-Identifier: GPL-3.0-or-later
#include "png.h"

#include "OverWhite.h"
#include "codecs/ByteReader.h"
#include "graphics/MemoryHeadroom.h"
#include "graphics/PixelBuffer.h"
#include "pngdirect.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

void TPNGGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes, PixelFormat trueColour)
{
    TBitmap::operator=(codecs::takeImage(codecs::decodePng(bytes, trueColour), "PNG"));
}

namespace codecs {

namespace {

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Source {
    std::span<const std::uint8_t> file;
    std::size_t position = 0;
    bool truncated = false;
};

void readFromMemory(png_structp png, png_bytep target, png_size_t count)
{
    auto *source = static_cast<Source *>(png_get_io_ptr(png));
    if (count > source->file.size() - source->position) {
        source->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(target, source->file.data() + source->position, count);
    source->position += count;
}

[[noreturn]] void quietError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void quietWarning(png_structp, png_const_charp) { }

// libpng's row buffers are pixel buffers too: a large one is taken only when the program can
// spare it. libpng answers a refusal with its own error, which ends the decode.
png_voidp checkedMalloc(png_structp, png_alloc_size_t size)
{
    return graphics::MemoryFits(size) ? std::malloc(size) : nullptr;
}
void plainFree(png_structp, png_voidp block)
{
    std::free(block);
}

struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadStruct(const ReadStruct &) = delete;
    ReadStruct &operator=(const ReadStruct &) = delete;
    ReadStruct()
    {
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning,
            nullptr, checkedMalloc, plainFree);
        if (png)
            info = png_create_info_struct(png);
    }
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// How the rows leave libpng and reach the bitmap.
enum class Layout {
    Indexed, // one byte a pixel, an index into the bitmap's colour table (palette or grey)
    Colour,  // blue, green, red straight into the bitmap's rows
    Alpha8,  // red, green, blue, alpha, composited over white row by row
    Alpha16, // the same with 16-bit big-endian samples
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    Layout layout = Layout::Colour;
    bool interlaced = false;
    int paletteSize = 0;
    png_colorp palette = nullptr;
    std::size_t rowBytes = 0; // of the rows libpng delivers
};

// What the file's own header says; libpng is not needed to know it.
struct FileHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

Layout layoutFor(int colourType, int bitDepth, bool transparency)
{
    if (transparency)
        return bitDepth == 16 ? Layout::Alpha16 : Layout::Alpha8;
    if (colourType == PNG_COLOR_TYPE_PALETTE || colourType == PNG_COLOR_TYPE_GRAY)
        return Layout::Indexed;
    return Layout::Colour;
}

PixelFormat formatFor(Layout layout, bool fourBytes)
{
    if (layout == Layout::Indexed)
        return PixelFormat::pf8bit;
    return fourBytes ? PixelFormat::pf32bit : PixelFormat::pf24bit;
}

int bitsPerDeliveredPixel(Layout layout, bool fourBytes)
{
    switch (layout) {
    case Layout::Indexed:
        return 8;
    case Layout::Colour:
        return fourBytes ? 32 : 24;
    case Layout::Alpha8:
        return 32;
    case Layout::Alpha16:
        return 64;
    }
    return 64;
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1; // grey, palette; libpng refuses any other type
    }
}

// True when the bitmap and what libpng and we hold beside it stay within the bitmap limit.
// libpng keeps two rows (the current one and the previous one its filters refer to) at the
// widest pixel its transformations reach, the file's own or the one delivered; alpha layouts
// add our composite row, or the whole image when it is interlaced. A header claiming a row of
// two billion 16-bit RGBA pixels thus costs nothing: it is refused before any row exists.
bool sizeAllowed(const FileHeader &file, Layout layout, bool fourBytes)
{
    if (!SizeAllowed(file.width, file.height, formatFor(layout, fourBytes)))
        return false;
    const int delivered = bitsPerDeliveredPixel(layout, fourBytes);
    const int widest = std::max(channelsOf(file.colourType) * file.bitDepth, delivered);
    const std::int64_t width = file.width;
    const std::int64_t libpngRows = 2 * ((width * widest + 7) / 8);
    const bool alpha = layout == Layout::Alpha8 || layout == Layout::Alpha16;
    const std::int64_t compositeRows
        = alpha ? width * delivered / 8 * (file.interlaced ? std::int64_t {file.height} : 1) : 0;
    return libpngRows <= MaxBitmapBytes && compositeRows <= MaxBitmapBytes - libpngRows;
}

// Reads the chunks up to the image data, checks the size the image really needs, and sets the
// transformations; libpng allocates its rows only after that check. Everything libpng can jump
// out of lives in this function and readRows, whose locals have trivial destructors.
enum class HeaderResult { Ok, BadData, BadSize };
HeaderResult readHeader(png_structp png, png_infop info, Header &header, bool fourBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return HeaderResult::BadData;
    // Sizes are governed by our own check against the bitmap limit; libpng's ancillary chunks are
    // bounded so no chunk can make it hold more than a few megabytes.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(png, 128);
    png_set_chunk_malloc_max(png, 8 << 20);
    png_read_info(png, info);

    FileHeader file;
    int interlace = 0;
    png_get_IHDR(png, info, &file.width, &file.height, &file.bitDepth, &file.colourType, &interlace,
        nullptr, nullptr);
    file.interlaced = interlace != PNG_INTERLACE_NONE;
    const bool transparency = (file.colourType & PNG_COLOR_MASK_ALPHA) != 0
        || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    header.width = file.width;
    header.height = file.height;
    header.interlaced = file.interlaced;
    header.layout = layoutFor(file.colourType, file.bitDepth, transparency);
    if (!sizeAllowed(file, header.layout, fourBytes))
        return HeaderResult::BadSize;

    if (transparency) {
        png_set_expand(png); // palette to RGB, grey below 8 bits to 8, tRNS to an alpha channel
        png_set_gray_to_rgb(png);
    } else if (file.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);
        if (!png_get_PLTE(png, info, &header.palette, &header.paletteSize))
            header.paletteSize = 0;
    } else if (file.colourType == PNG_COLOR_TYPE_GRAY) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_scale_16(png);
    } else {
        png_set_scale_16(png);
        png_set_bgr(png);
        if (fourBytes)
            png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.rowBytes = png_get_rowbytes(png, info);
    return HeaderResult::Ok;
}

// 16-bit samples are composited at their full precision and rounded once to 8 bits.
inline std::uint8_t overWhite16(std::uint64_t colour, std::uint64_t alpha)
{
    constexpr std::uint64_t divisor = 65535u * 257u;
    return static_cast<std::uint8_t>(
        (colour * alpha + 65535u * (65535u - alpha) + divisor / 2) / divisor);
}

// step is 3 or 4 bytes a target pixel; a fourth byte is 0.
void compositeRow(const std::uint8_t *source, std::uint8_t *target, png_uint_32 width,
    Layout layout, unsigned step)
{
    if (layout == Layout::Alpha8) {
        for (png_uint_32 x = 0; x < width; ++x, source += 4, target += step) {
            target[0] = overWhite8(source[2], source[3]);
            target[1] = overWhite8(source[1], source[3]);
            target[2] = overWhite8(source[0], source[3]);
            if (step == 4)
                target[3] = 0;
        }
        return;
    }
    const auto sample = [](const std::uint8_t *at) { return std::uint64_t {at[0]} << 8 | at[1]; };
    for (png_uint_32 x = 0; x < width; ++x, source += 8, target += step) {
        const std::uint64_t alpha = sample(source + 6);
        target[0] = overWhite16(sample(source + 4), alpha);
        target[1] = overWhite16(sample(source + 2), alpha);
        target[2] = overWhite16(sample(source), alpha);
        if (step == 4)
            target[3] = 0;
    }
}

// Reads every row (all passes when interlaced). Direct layouts land in the bitmap; alpha layouts
// go through the buffer, one row at a time or, when interlaced, the whole image.
bool readRows(png_structp png, const Header &header, std::uint8_t *pixels, std::size_t stride,
    std::uint8_t *buffer, unsigned step)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int passes = header.interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    const bool direct = header.layout == Layout::Indexed || header.layout == Layout::Colour;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            std::uint8_t *row = direct ? pixels + y * stride
                                       : buffer + (header.interlaced ? y * header.rowBytes : 0);
            png_read_row(png, row, nullptr);
            if (!direct && !header.interlaced)
                compositeRow(row, pixels + y * stride, header.width, header.layout, step);
        }
    }
    if (!direct && header.interlaced) {
        for (png_uint_32 y = 0; y < header.height; ++y)
            compositeRow(
                buffer + y * header.rowBytes, pixels + y * stride, header.width, header.layout, step);
    }
    return true;
}

enum class Path { Direct, Libpng };

Decoded decode(std::span<const std::uint8_t> file, PixelFormat trueColour, Path path)
{
    const bool fourBytes = trueColour == PixelFormat::pf32bit;
    ByteReader in(file);
    const auto signature = in.bytes(pngSignature.size());
    if (in.failed() || !std::equal(pngSignature.begin(), pngSignature.end(), signature.begin()))
        return failed("not a PNG");
    // The header is checked here first, so a huge image is refused before libpng sees it. A
    // transparency chunk can only widen the pixels, so the size is checked again once libpng
    // has found it or not.
    const std::uint32_t headerLength = in.u32be();
    const std::uint32_t headerType = in.u32be();
    FileHeader declared;
    declared.width = in.u32be();
    declared.height = in.u32be();
    declared.bitDepth = in.u8();
    declared.colourType = in.u8();
    in.skip(2); // compression and filter methods
    declared.interlaced = in.u8() != 0;
    if (in.failed() || headerLength != 13 || headerType != 0x49484452) // "IHDR"
        return failed("bad header");
    const bool alphaChannel = (declared.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    if (!sizeAllowed(
            declared, layoutFor(declared.colourType, declared.bitDepth, alphaChannel), fourBytes))
        return failed("bad size");
    if (path == Path::Direct) {
        if (std::optional<TBitmap> image = png::decodeDirect(file, trueColour))
            return {std::move(*image), {}};
    }

    ReadStruct reader;
    if (!reader.png || !reader.info)
        return failed("out of memory");
    Source source {file};
    png_set_read_fn(reader.png, &source, readFromMemory);
    Header header;
    switch (readHeader(reader.png, reader.info, header, fourBytes)) {
    case HeaderResult::Ok:
        break;
    case HeaderResult::BadSize:
        return failed("bad size");
    case HeaderResult::BadData:
        return failed(source.truncated ? "truncated" : "bad data");
    }

    const PixelFormat format = formatFor(header.layout, fourBytes);
    std::optional<TBitmap> image = allocate(header.width, header.height, format);
    if (!image)
        return failed("out of memory");
    if (header.layout == Layout::Indexed && header.palette) {
        std::array<ColorEntry, 256> colours {};
        for (int i = 0; i < header.paletteSize && i < 256; ++i)
            colours[static_cast<std::size_t>(i)]
                = {header.palette[i].blue, header.palette[i].green, header.palette[i].red, 0};
        image->SetColorTable(colours);
    }
    graphics::PixelBuffer buffer;
    if (header.layout == Layout::Alpha8 || header.layout == Layout::Alpha16) {
        const std::int64_t bufferBytes = static_cast<std::int64_t>(header.rowBytes)
            * (header.interlaced ? std::int64_t {header.height} : 1);
        if (bufferBytes > MaxBitmapBytes)
            return failed("bad size");
        try {
            buffer = graphics::PixelBuffer(static_cast<std::size_t>(bufferBytes));
        } catch (const std::bad_alloc &) {
            return failed("out of memory");
        }
    }
    const auto stride = static_cast<std::size_t>(image->RowBytes());
    std::uint8_t *pixels = image->ScanLine(0);
    if (!readRows(reader.png, header, pixels, stride, buffer.data(), fourBytes ? 4u : 3u))
        return failed(source.truncated ? "truncated" : "bad data");

    const std::size_t used = header.width * static_cast<std::size_t>(BitsPerPixel(format) / 8);
    for (png_uint_32 y = 0; y < header.height; ++y)
        std::memset(pixels + y * stride + used, 0, stride - used);
    return {std::move(*image), {}};
}

} // namespace

Decoded decodePng(std::span<const std::uint8_t> file, PixelFormat trueColour)
{
    return decode(file, trueColour, Path::Direct);
}

Decoded decodePngWithLibpng(std::span<const std::uint8_t> file, PixelFormat trueColour)
{
    return decode(file, trueColour, Path::Libpng);
}

} // namespace codecs
