// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff.h"

#include "TiffSamples.h"
#include "graphics/MemoryHeadroom.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// Decodes the bytes and assigns the result to this object's TBitmap part through takeImage, which
// is also given the format's name.
void TTIFFGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeTiff(bytes), "TIFF");
}

namespace codecs {

namespace {

// The in-memory file that libtiff reads through the callbacks below. The position may lie past the
// end, and truncated records that some read came up short, so that a later failure is reported as
// "truncated" instead of "bad data".
struct Source {
    std::span<const std::uint8_t> file;
    std::uint64_t position = 0;
    bool truncated = false;
};

// The handle is the address of the Source passed to TIFFClientOpenExt; every callback turns it
// back into that Source.
Source &sourceOf(thandle_t handle)
{
    return *static_cast<Source *>(static_cast<void *>(handle));
}

// Copies at most count bytes from the position and clamps a position past the end to the size.
// Example: 100-byte file, position 90, count 20: 10 bytes are copied, truncated is set, the
// position becomes 100 and 10 is returned.
tmsize_t readFromMemory(thandle_t handle, void *target, tmsize_t count)
{
    Source &source = sourceOf(handle);
    // A request for zero or fewer bytes reads nothing and leaves truncated as it is.
    if (count <= 0)
        return 0;
    const std::uint64_t size = source.file.size();
    const std::uint64_t start = std::min(source.position, size);
    const std::uint64_t available
        = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - start);
    if (available < static_cast<std::uint64_t>(count))
        source.truncated = true;
    std::memcpy(target, source.file.data() + start, static_cast<std::size_t>(available));
    source.position = start + available;
    return static_cast<tmsize_t>(available);
}

// The file is opened read-only, so every write is reported as a failure.
tmsize_t refuseWrite(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t seekInMemory(thandle_t handle, toff_t offset, int whence)
{
    Source &source = sourceOf(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source.position;
    else if (whence == SEEK_END)
        base = source.file.size();
    // Offsets are unsigned; a seek before the start wraps and is refused.
    const std::uint64_t target = base + offset;
    if (target < base && whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    // A seek past the end is accepted; reads from there copy nothing and mark the source
    // truncated.
    source.position = target;
    return target;
}

int closeNothing(thandle_t)
{
    return 0;
}
toff_t sizeOf(thandle_t handle)
{
    return sourceOf(handle).file.size();
}
// Returning 0 offers no mapping, so libtiff must take every byte through readFromMemory.
int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}
void unmapNothing(thandle_t, void *, toff_t) { }

// Drops each message and returns nonzero so libtiff treats it as handled.
int quietHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Deleters for unique_ptr, so every early return in decodeTiff closes the file and frees the
// options.
struct CloseTiff {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

// Byte order "II" (little-endian) or "MM" (big-endian), then the 16-bit version 42 for classic
// TIFF or 43 for BigTIFF in that order.
bool hasTiffSignature(std::span<const std::uint8_t> file)
{
    if (file.size() < 4)
        return false;
    const bool little
        = file[0] == 'I' && file[1] == 'I' && file[3] == 0 && (file[2] == 42 || file[2] == 43);
    const bool big
        = file[0] == 'M' && file[1] == 'M' && file[2] == 0 && (file[3] == 42 || file[3] == 43);
    return little || big;
}

// Which reader takes a file's samples: libtiff's RGBA reader, ours (TiffSamples), or none.
enum class SampleRoute { LibTiff, Ours, Unsupported };

// Fills layout only when it returns Ours. Example: 32-bit float RGB, 12-bit integer grey and
// 16-bit CMYK go to Ours; 8 or 16-bit RGB goes to libtiff.
SampleRoute routeSamples(TIFF *tiff, TiffSampleLayout &layout)
{
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t inkSet = INKSET_CMYK;
    std::uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return SampleRoute::LibTiff;

    // libtiff's reader takes integers of 1, 2, 4, 8 and 16 bits (signed ones as their bits), and
    // CMYK only of 8 bits.
    const bool integer
        = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_VOID;
    const bool libtiffDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    bool ours = false;
    // Float samples of any other width fall through to the LibTiff route.
    if (format == SAMPLEFORMAT_IEEEFP)
        ours = bits == 32;
    else if (integer)
        ours = bits == 32 || (bits < 16 && !libtiffDepth)
            || (bits == 16 && photometric == PHOTOMETRIC_SEPARATED);
    if (!ours)
        return SampleRoute::LibTiff;

    layout.number = format == SAMPLEFORMAT_IEEEFP ? TiffNumber::Float : TiffNumber::Integer;
    layout.bits = bits;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
        layout.colour = TiffColour::Grey;
        break;
    case PHOTOMETRIC_MINISWHITE:
        layout.colour = TiffColour::GreyInverted;
        break;
    case PHOTOMETRIC_RGB:
        layout.colour = TiffColour::Rgb;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (inkSet != INKSET_CMYK)
            return SampleRoute::Unsupported;
        layout.colour = TiffColour::Cmyk;
        break;
    default:
        return SampleRoute::Unsupported;
    }
    // Samples of a pixel side by side, and nothing besides the colour (no alpha).
    if (planar != PLANARCONFIG_CONTIG || samples != tiffChannels(layout.colour))
        return SampleRoute::Unsupported;
    return SampleRoute::Ours;
}

// Where the rows of the file go: flipped as the Orientation tag says, as libtiff's RGBA reader
// places them (it never turns an image by a quarter, and neither do we).
struct Placement {
    // Whether file row 0 is the image's bottom row, and whether file column 0 is its right column.
    bool bottomUp = false;
    bool rightToLeft = false;
};

// The transposed orientations get the same flips as their untransposed partners, without swapping
// the axes; unknown values are treated as top-left.
Placement placementOf(TIFF *tiff)
{
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return {false, true};
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return {true, true};
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return {true, false};
    default:
        return {false, false};
    }
}

// Decodes the samples that libtiff's RGBA reader refuses, strip by strip a row at a time, or tile
// by tile, into a 24-bit image.
Decoded decodeSamples(TIFF *tiff, const Source &source, std::uint32_t width, std::uint32_t height,
    const TiffSampleLayout &layout)
{
    // A failed read says "truncated" if any read ran past the end of the file.
    const auto refusal = [&source] { return failed(source.truncated ? "truncated" : "bad data"); };
    // Without tiles, each block is one scanline the width of the image.
    const bool tiled = TIFFIsTiled(tiff);
    std::uint32_t blockWidth = width;
    std::uint32_t blockHeight = 1;
    std::uint64_t blockBytes = TIFFScanlineSize64(tiff);
    std::uint64_t rowBytes = blockBytes;
    if (tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockWidth)
            || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockHeight))
            return failed("bad header");
        blockBytes = TIFFTileSize64(tiff);
        rowBytes = TIFFTileRowSize64(tiff);
    }
    // Each block row must hold blockWidth pixels, and the block must hold blockHeight such rows.
    // Example: a 16 by 16 tile with 192-byte rows needs a tile size of at least 3072 bytes.
    if (blockWidth == 0 || blockHeight == 0 || rowBytes < tiffRowBytes(layout, blockWidth)
        || blockBytes / blockHeight < rowBytes)
        return failed("bad header");
    // A tile may be far larger than the image it covers; it must still fit.
    if (blockBytes > static_cast<std::uint64_t>(MaxBitmapBytes)
        || !graphics::MemoryFits(blockBytes))
        return failed("out of memory");
    // nothrow new gives null instead of throwing, which the next check turns into a refusal.
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[blockBytes]);
    std::optional<TBitmap> image = allocate(width, height, PixelFormat::pf24bit);
    if (!block || !image)
        return failed("out of memory");

    const Placement placement = placementOf(tiff);
    // A negative step makes convertTiffRow write pixels leftwards from its start.
    const auto step = static_cast<std::ptrdiff_t>(placement.rightToLeft ? -3 : 3);
    // Blocks are read in file order, so scanlines are requested from top to bottom, one per block.
    for (std::uint64_t top = 0; top < height; top += blockHeight) {
        // The last block row is clipped to the image. Example: height 100 and tiles 16 high: the
        // tiles at top 96 give 4 rows.
        const auto rows
            = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockHeight, height - top));
        for (std::uint64_t left = 0; left < width; left += blockWidth) {
            const auto columns
                = static_cast<std::size_t>(std::min<std::uint64_t>(blockWidth, width - left));
            // A tile read must return the whole tile size; TIFFReadScanline returns 1 on success.
            const bool read = tiled
                ? TIFFReadTile(tiff, block.get(), static_cast<std::uint32_t>(left),
                      static_cast<std::uint32_t>(top), 0, 0)
                    == static_cast<tmsize_t>(blockBytes)
                : TIFFReadScanline(tiff, block.get(), static_cast<std::uint32_t>(top), 0) == 1;
            if (!read)
                return refusal();
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint64_t fileRow = top + r;
                // Example: height 100 with bottomUp puts file row 0 at image row 99.
                const auto y
                    = static_cast<int>(placement.bottomUp ? height - 1 - fileRow : fileRow);
                // Flipped blocks start at the mirror of their left column. Example: width 100,
                // block at left 16: writing starts at x 83 and runs leftwards.
                const std::uint64_t x = placement.rightToLeft ? width - 1 - left : left;
                convertTiffRow(layout,
                    {block.get() + r * rowBytes, static_cast<std::size_t>(rowBytes)}, columns,
                    image->Row(y).data() + x * 3, step);
            }
        }
    }
    // The bytes after the last pixel of each row are zeroed.
    for (int y = 0; y < image->Height(); ++y) {
        const std::span<std::uint8_t> row = image->Row(y);
        const std::size_t used = std::size_t {width} * 3;
        std::memset(row.data() + used, 0, row.size() - used);
    }
    return {std::move(*image), {}};
}

} // namespace

Decoded decodeTiff(std::span<const std::uint8_t> file)
{
    if (!hasTiffSignature(file))
        return failed("not a TIFF");
    // Messages that libtiff sends past the handlers of one file go nowhere either.
    static const bool globalHandlersQuiet = [] {
        // Runs once per process through the static initialiser and removes the library-wide
        // handlers.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)globalHandlersQuiet;

    // Declared before tiff, so the options are freed only after the TIFF is closed.
    std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return failed("out of memory");
    // No single allocation of libtiff's may exceed what a bitmap may hold.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MaxBitmapBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);

    // The callbacks keep a pointer to this Source, and tiff is declared after it, so the file is
    // closed before the Source goes away.
    Source source {file};
    // "m": read through the callbacks, never from a mapping, so libtiff never writes to the bytes.
    std::unique_ptr<TIFF, CloseTiff> tiff(TIFFClientOpenExt("memory", "rm", &source, readFromMemory,
        refuseWrite, seekInMemory, closeNothing, sizeOf, mapNothing, unmapNothing, options.get()));
    // An open that failed after a short read counts as truncated, not as a bad header.
    if (!tiff)
        return failed(source.truncated ? "truncated" : "bad header");

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Width and length have no defaults, so a file without them is refused.
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
        || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return failed("bad header");
    // libtiff delivers four bytes a pixel; that buffer must be allowed too.
    if (!SizeAllowed(width, height, PixelFormat::pf32bit))
        return failed("bad size");
    TiffSampleLayout layout;
    switch (routeSamples(tiff.get(), layout)) {
    case SampleRoute::LibTiff:
        break;
    case SampleRoute::Ours:
        return decodeSamples(tiff.get(), source, width, height, layout);
    case SampleRoute::Unsupported:
        return failed("unsupported");
    }
    // TIFFRGBAImageOK writes its reason into message; here only the verdict is used.
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return failed("unsupported");

    // SizeAllowed has accepted this image at four bytes a pixel, so the count and the raster's
    // size stay within what a bitmap may hold.
    const std::size_t count = std::size_t {width} * height;
    // Not value-initialised: the pages of a large raster are touched only as rows arrive.
    std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[count]);
    if (!raster)
        return failed("out of memory");
    // TOPLEFT makes libtiff place raster row 0 at the top; the final 1 stops the read at the first
    // error.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.get(), ORIENTATION_TOPLEFT, 1))
        return failed(source.truncated ? "truncated" : "bad data");

    std::optional<TBitmap> image = allocate(width, height, PixelFormat::pf24bit);
    if (!image)
        return failed("out of memory");
    // libtiff gives colours premultiplied by alpha (it converts unassociated alpha), so white
    // behind them adds 255 - alpha; the clamp keeps a bad file's colour above its alpha in range.
    const auto overWhite = [](std::uint32_t colour, std::uint32_t alpha) {
        // Example: colour 100 at alpha 128 gives 100 + 127 = 227; a fully transparent pixel (0,
        // alpha 0) gives white, 255.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, colour + 255u - alpha));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t *packedRow = raster.get() + std::size_t {y} * width;
        std::span<std::uint8_t> row = image->Row(static_cast<int>(y));
        std::uint8_t *target = row.data();
        // The packed pixels are read with TIFFGetR, G and B and stored blue first, the order of
        // the 24-bit rows.
        for (std::uint32_t x = 0; x < width; ++x, target += 3) {
            const std::uint32_t pixel = packedRow[x];
            const std::uint32_t alpha = TIFFGetA(pixel);
            target[0] = overWhite(TIFFGetB(pixel), alpha);
            target[1] = overWhite(TIFFGetG(pixel), alpha);
            target[2] = overWhite(TIFFGetR(pixel), alpha);
        }
        // Zeroes the row's bytes after the last pixel.
        std::memset(target, 0, static_cast<std::size_t>(row.data() + row.size() - target));
    }
    return {std::move(*image), {}};
}

} // namespace codecs
