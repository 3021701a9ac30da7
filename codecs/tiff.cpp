// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

void TTIFFGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeTiff(bytes), "TIFF");
}

namespace codecs {

namespace {

struct Source {
    std::span<const std::uint8_t> file;
    std::uint64_t position = 0;
    bool truncated = false;
};

Source &sourceOf(thandle_t handle)
{
    return *static_cast<Source *>(static_cast<void *>(handle));
}

tmsize_t readFromMemory(thandle_t handle, void *target, tmsize_t count)
{
    Source &source = sourceOf(handle);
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
int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}
void unmapNothing(thandle_t, void *, toff_t) { }

int quietHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct CloseTiff {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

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

} // namespace

Decoded decodeTiff(std::span<const std::uint8_t> file)
{
    if (!hasTiffSignature(file))
        return failed("not a TIFF");
    // Messages that libtiff sends past the handlers of one file go nowhere either.
    static const bool globalHandlersQuiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)globalHandlersQuiet;

    std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return failed("out of memory");
    // No single allocation of libtiff's may exceed what a bitmap may hold.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MaxBitmapBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietHandler, nullptr);

    Source source {file};
    // "m": read through the callbacks, never from a mapping, so libtiff never writes to the bytes.
    std::unique_ptr<TIFF, CloseTiff> tiff(TIFFClientOpenExt("memory", "rm", &source, readFromMemory,
        refuseWrite, seekInMemory, closeNothing, sizeOf, mapNothing, unmapNothing, options.get()));
    if (!tiff)
        return failed(source.truncated ? "truncated" : "bad header");

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
        || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return failed("bad header");
    // libtiff delivers four bytes a pixel; that buffer must be allowed too.
    if (!SizeAllowed(width, height, PixelFormat::pf32bit))
        return failed("bad size");
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return failed("unsupported");

    const std::size_t count = std::size_t {width} * height;
    // Not value-initialised: the pages of a large raster are touched only as rows arrive.
    std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[count]);
    if (!raster)
        return failed("out of memory");
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.get(), ORIENTATION_TOPLEFT, 1))
        return failed(source.truncated ? "truncated" : "bad data");

    std::optional<TBitmap> image = allocate(width, height, PixelFormat::pf24bit);
    if (!image)
        return failed("out of memory");
    // libtiff gives colours premultiplied by alpha (it converts unassociated alpha), so white
    // behind them adds 255 - alpha; the clamp keeps a bad file's colour above its alpha in range.
    const auto overWhite = [](std::uint32_t colour, std::uint32_t alpha) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, colour + 255u - alpha));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t *packedRow = raster.get() + std::size_t {y} * width;
        std::span<std::uint8_t> row = image->Row(static_cast<int>(y));
        std::uint8_t *target = row.data();
        for (std::uint32_t x = 0; x < width; ++x, target += 3) {
            const std::uint32_t pixel = packedRow[x];
            const std::uint32_t alpha = TIFFGetA(pixel);
            target[0] = overWhite(TIFFGetB(pixel), alpha);
            target[1] = overWhite(TIFFGetG(pixel), alpha);
            target[2] = overWhite(TIFFGetR(pixel), alpha);
        }
        std::memset(target, 0, static_cast<std::size_t>(row.data() + row.size() - target));
    }
    return {std::move(*image), {}};
}

} // namespace codecs
