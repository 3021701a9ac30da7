#include "png.h"

#include "codecs/ByteReader.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

void TPNGGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePng(bytes), "PNG");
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

struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadStruct(const ReadStruct &) = delete;
    ReadStruct &operator=(const ReadStruct &) = delete;
    ReadStruct()
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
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

// Reads the chunks up to the image data and sets the transformations. Everything libpng can jump
// out of lives in this function and readRows, whose locals have trivial destructors.
bool readHeader(png_structp png, png_infop info, Header &header, bool fourBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Sizes are governed by our own check against the bitmap limit; libpng's ancillary chunks are
    // bounded so no chunk can make it hold more than a few megabytes.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(png, 128);
    png_set_chunk_malloc_max(png, 8 << 20);
    png_read_info(png, info);

    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &bitDepth, &colourType, &interlace,
        nullptr, nullptr);
    header.interlaced = interlace != PNG_INTERLACE_NONE;
    const bool transparency
        = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    if (transparency) {
        png_set_expand(png); // palette to RGB, grey below 8 bits to 8, tRNS to an alpha channel
        png_set_gray_to_rgb(png);
        header.layout = bitDepth == 16 ? Layout::Alpha16 : Layout::Alpha8;
    } else if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);
        if (!png_get_PLTE(png, info, &header.palette, &header.paletteSize))
            header.paletteSize = 0;
        header.layout = Layout::Indexed;
    } else if (colourType == PNG_COLOR_TYPE_GRAY) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_scale_16(png);
        header.layout = Layout::Indexed;
    } else {
        png_set_scale_16(png);
        png_set_bgr(png);
        if (fourBytes)
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        header.layout = Layout::Colour;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.rowBytes = png_get_rowbytes(png, info);
    return true;
}

inline std::uint8_t overWhite8(unsigned colour, unsigned alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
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

} // namespace

Decoded decodePng(std::span<const std::uint8_t> file, PixelFormat trueColour)
{
    const bool fourBytes = trueColour == PixelFormat::pf32bit;
    ByteReader in(file);
    const auto signature = in.bytes(pngSignature.size());
    if (in.failed() || !std::equal(pngSignature.begin(), pngSignature.end(), signature.begin()))
        return failed("not a PNG");
    // The header is checked here first, so a huge image is refused before libpng sees it.
    const std::uint32_t headerLength = in.u32be();
    const std::uint32_t headerType = in.u32be();
    const std::uint32_t width = in.u32be();
    const std::uint32_t height = in.u32be();
    if (in.failed() || headerLength != 13 || headerType != 0x49484452) // "IHDR"
        return failed("bad header");
    if (!SizeAllowed(width, height, PixelFormat::pf8bit))
        return failed("bad size");

    ReadStruct reader;
    if (!reader.png || !reader.info)
        return failed("out of memory");
    Source source {file};
    png_set_read_fn(reader.png, &source, readFromMemory);
    Header header;
    if (!readHeader(reader.png, reader.info, header, fourBytes))
        return failed(source.truncated ? "truncated" : "bad data");

    const PixelFormat format = header.layout == Layout::Indexed
        ? PixelFormat::pf8bit
        : (fourBytes ? PixelFormat::pf32bit : PixelFormat::pf24bit);
    std::optional<TBitmap> image = allocate(header.width, header.height, format);
    if (!image)
        return failed("bad size");
    if (header.layout == Layout::Indexed && header.palette) {
        std::array<ColorEntry, 256> colours {};
        for (int i = 0; i < header.paletteSize && i < 256; ++i)
            colours[static_cast<std::size_t>(i)]
                = {header.palette[i].blue, header.palette[i].green, header.palette[i].red, 0};
        image->SetColorTable(colours);
    }
    std::vector<std::uint8_t> buffer;
    if (header.layout == Layout::Alpha8 || header.layout == Layout::Alpha16) {
        const std::int64_t bufferBytes = static_cast<std::int64_t>(header.rowBytes)
            * (header.interlaced ? std::int64_t {header.height} : 1);
        if (bufferBytes > MaxBitmapBytes)
            return failed("bad size");
        try {
            buffer.resize(static_cast<std::size_t>(bufferBytes));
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

} // namespace codecs
