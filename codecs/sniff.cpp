/*
 * Picks an image reader from the leading bytes and returns a graphic of the matching type, or null
 * when no signature matches or the reader throws a std::exception. PNG and Bitmap files are
 * decoded here and their images assigned into a new graphic, while TIFF, JPEG, GIF and metafiles
 * go through each class's own LoadFromBytes. The checks run in a fixed order, and the first
 * signature that matches decides the reader.
 */
#include "Formats.h"
#include "bmp.h"
#include "gif.h"
#include "jpeg.h"
#include "metafile/metafile.h"
#include "png.h"
#include "tiff.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace codecs {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::equal(
            prefix.begin(), prefix.end(), bytes.begin(), [](char expected, std::uint8_t actual) {
                return static_cast<std::uint8_t>(expected) == actual;
            });
}

// Little-endian; an offset past the end gives 0, so short input fails the comparisons instead of
// reading out of range.
std::uint32_t u16At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return bytes.size() >= offset + 2
        ? std::uint32_t {bytes[offset]} | std::uint32_t {bytes[offset + 1]} << 8
        : 0;
}

std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // The bytes D7 CD C6 9A give 0x9AC6CDD7.
    return u16At(bytes, offset) | u16At(bytes, offset + 2) << 16;
}

bool isMetafile(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() >= 4 && u32At(bytes, 0) == 0x9AC6CDD7) // placeable WMF
        return true;
    const std::uint32_t type = u16At(bytes, 0);
    // A plain WMF header has type 1 or 2 followed by a header size of 9.
    if (bytes.size() >= 18 && (type == 1 || type == 2) && u16At(bytes, 2) == 9) // plain WMF header
        return true;
    // EMF: the first record is the header (type 1) with " EMF" at offset 40.
    return bytes.size() >= 44 && u32At(bytes, 0) == 1 && u32At(bytes, 40) == 0x464D4520;
}

template <typename Graphic>
std::unique_ptr<TGraphic> load(std::span<const std::uint8_t> bytes)
{
    auto graphic = std::make_unique<Graphic>();
    graphic->LoadFromBytes(bytes);
    return graphic;
}

std::unique_ptr<TGraphic> decode(std::span<const std::uint8_t> bytes, PixelFormat trueColour)
{
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n")) {
        auto graphic = std::make_unique<TPNGGraphic>();
        // The PNG decoder alone receives trueColour; the image is assigned to the TBitmap base so
        // the TPNGGraphic type is kept.
        static_cast<TBitmap &>(*graphic) = takeImage(decodePng(bytes, trueColour), "PNG");
        return graphic;
    }
    if (startsWith(bytes, "BM"))
        return std::make_unique<TBitmap>(takeImage(decodeBmp(bytes), "Bitmap"));
    // The explicit length 4 keeps the embedded NUL byte, which a plain literal would end at.
    if (startsWith(bytes, std::string_view("II*\0", 4))
        || startsWith(bytes, std::string_view("MM\0*", 4)))
        return load<TTIFFGraphic>(bytes);
    if (startsWith(bytes, "\xFF\xD8\xFF"))
        return load<TJPEGImage>(bytes);
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
        return load<TGIFImage>(bytes);
    if (isMetafile(bytes))
        return load<TMetafile>(bytes);
    // Unknown signatures give null, the same as a reader that throws.
    return nullptr;
}

} // namespace

std::unique_ptr<TGraphic> DecodeBySignature(std::span<const std::uint8_t> bytes, PixelFormat trueColour)
{
    // A reader's refusal (EInvalidGraphic), an image too large or memory that could not be had:
    // the bytes are simply not an image we can take.
    try {
        // Only std::exception and its subclasses are caught; other throws pass through to the
        // caller.
        return decode(bytes, trueColour);
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace codecs
