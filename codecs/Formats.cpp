// SPDX-License-Identifier: GPL-3.0-or-later
#include "Formats.h"

#include "FileBounds.h"
#include "autodesk.h"
#include "bmp.h"
#include "cut.h"
#include "eps.h"
#include "gif.h"
#include "ico.h"
#include "jpeg.h"
#include "metafile/metafile.h"
#include "pcd.h"
#include "pcx.h"
#include "png.h"
#include "ppm.h"
#include "psd.h"
#include "psp.h"
#include "rla.h"
#include "sgi.h"
#include "targa.h"
#include "tiff.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace codecs {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Each prefix char is cast to an unsigned byte before comparing, so signature chars above 0x7F
// match the file's bytes whether plain char is signed or not. A prefix longer than the bytes never
// matches.
bool startsWith(Bytes bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size()
        && std::equal(
            prefix.begin(), prefix.end(), bytes.begin(), [](char expected, std::uint8_t actual) {
                return static_cast<std::uint8_t>(expected) == actual;
            });
}

// Reads a little-endian 16-bit value, for example bytes 0x01 0x02 give 0x0201. When fewer than two
// bytes remain at offset, it gives 0 instead of reading past the end, so the signature tests below
// can probe short buffers.
std::uint32_t u16At(Bytes bytes, std::size_t offset)
{
    return bytes.size() >= offset + 2
        ? std::uint32_t {bytes[offset]} | std::uint32_t {bytes[offset + 1]} << 8
        : 0;
}

// Two little-endian halves, the low one first. A half that lies past the end reads as 0, so a
// short buffer gives a partial or zero value rather than a fault.
std::uint32_t u32At(Bytes bytes, std::size_t offset)
{
    return u16At(bytes, offset) | u16At(bytes, offset + 2) << 16;
}

bool isBmp(Bytes bytes)
{
    return startsWith(bytes, "BM");
}

// The placeable form is recognised by its leading 32-bit key alone. The plain form needs the whole
// 9-word (18-byte) header present, a type word of 1 or 2 and a header-size word of 9.
bool isWmf(Bytes bytes)
{
    if (bytes.size() >= 4 && u32At(bytes, 0) == 0x9AC6CDD7) // placeable
        return true;
    const std::uint32_t type = u16At(bytes, 0); // plain: memory or disk metafile, 9-word header
    return bytes.size() >= 18 && (type == 1 || type == 2) && u16At(bytes, 2) == 9;
}

// The 44-byte minimum covers the 32-bit read at offset 40.
bool isEmf(Bytes bytes)
{
    // The first record is the header (type 1) with " EMF" at offset 40.
    return bytes.size() >= 44 && u32At(bytes, 0) == 1 && u32At(bytes, 40) == 0x464D4520;
}

bool isGif(Bytes bytes)
{
    return startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a");
}

bool isPng(Bytes bytes)
{
    return startsWith(bytes, "\x89PNG\r\n\x1A\n");
}

bool isJpeg(Bytes bytes)
{
    return startsWith(bytes, "\xFF\xD8\xFF");
}

// The literals are given an explicit length of 4 because each contains a NUL byte, which would
// otherwise end the string_view early.
bool isTiff(Bytes bytes)
{
    return startsWith(bytes, std::string_view("II*\0", 4))
        || startsWith(bytes, std::string_view("MM\0*", 4));
}

// Default-constructs the graphic and fills it from the bytes, ignoring the path and the pixel
// format. Anything LoadFromBytes throws passes to the caller; DecodeBySignature catches it.
template <typename Graphic>
graphics::GraphicLoader loader()
{
    return [](Bytes bytes, const std::filesystem::path &, PixelFormat) {
        auto graphic = std::make_unique<Graphic>();
        graphic->LoadFromBytes(bytes);
        return std::unique_ptr<TGraphic>(std::move(graphic));
    };
}

// Decodes with decodeBmp and moves the result into a TBitmap through takeImage, instead of going
// through a LoadFromBytes member.
graphics::GraphicLoader bitmapLoader()
{
    return [](Bytes bytes, const std::filesystem::path &, PixelFormat) {
        return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>(takeImage(decodeBmp(bytes), "Bitmap")));
    };
}

// The only loader that passes the pixel format on, so this is how DecodeBySignature's trueColour
// reaches PNG decoding.
graphics::GraphicLoader pngLoader()
{
    return [](Bytes bytes, const std::filesystem::path &, PixelFormat trueColour) {
        auto graphic = std::make_unique<TPNGGraphic>();
        graphic->LoadFromBytes(bytes, trueColour);
        return std::unique_ptr<TGraphic>(std::move(graphic));
    };
}

// The only loader that hands the file's path to the graphic; DecodeBySignature passes an empty
// path.
graphics::GraphicLoader cutLoader()
{
    return [](Bytes bytes, const std::filesystem::path &path, PixelFormat) {
        auto graphic = std::make_unique<TCUTGraphic>();
        graphic->LoadFromBytes(bytes, path);
        return std::unique_ptr<TGraphic>(std::move(graphic));
    };
}

graphics::FormatRegistry buildRegistry()
{
    graphics::FormatRegistry r;
    // Installs the byte bound that the registry looks up by class name for each registration
    // below.
    r.SetUsableBytes(UsableBytesFor);
    // The platform's own formats first, then the GIF, PNG and JPEG packs, then the multi-format
    // pack, which registers some extensions again; the newest registration wins. The formats that
    // clipboard data arrives in carry their signature test, so those bytes find their reader here.
    r.Register("bmp", "Bitmaps", "TBitmap", bitmapLoader(), isBmp);
    // No signature test is given here, so icons, like Targa, EPS, PCX and the other formats
    // registered without one, can be opened by extension but never found by FindBySignature.
    r.Register("ico", "Icons", "TIcon", loader<TIcon>());
    r.Register("emf", "Enhanced Metafiles", "TMetafile", loader<TMetafile>(), isEmf);
    r.Register("wmf", "Metafiles", "TMetafile", loader<TMetafile>(), isWmf);
    r.Register("gif", "GIF Image", "TGIFImage", loader<TGIFImage>(), isGif);
    r.Register("png", "Portable Network Graphics", "TPNGObject", pngLoader(), isPng);
    r.Register("jpg", "JPEG Image File", "TJPEGImage", loader<TJPEGImage>(), isJpeg);
    r.Register("jpeg", "JPEG Image File", "TJPEGImage", loader<TJPEGImage>(), isJpeg);

    r.Register("bmp", "Windows bitmaps", "TBitmap", bitmapLoader(), isBmp);
    r.Register("rle", "Run length encoded Windows bitmaps", "TBitmap", bitmapLoader(), isBmp);
    r.Register("dib", "Device independant Windows bitmaps", "TBitmap", bitmapLoader(), isBmp);
    r.Register("ico", "Windows icons", "TIcon", loader<TIcon>());
    r.Register("wmf", "Windows metafiles", "TMetafile", loader<TMetafile>(), isWmf);
    r.Register("emf", "Windows enhanced meta files", "TMetafile", loader<TMetafile>(), isEmf);
    // The class name differs from the first png registration ("TPNGObject"). Both decode through
    // pngLoader, but UsableBytesFor is keyed by class name, so the name each one carries matters.
    r.Register("png", "Portable network graphic images", "TPNGGraphic", pngLoader(), isPng);
    r.Register("jpg", "JPG images", "TJPEGImage", loader<TJPEGImage>(), isJpeg);
    r.Register("jpeg", "JPEG images", "TJPEGImage", loader<TJPEGImage>(), isJpeg);
    r.Register("jpe", "JPE images", "TJPEGImage", loader<TJPEGImage>(), isJpeg);
    r.Register("jfif", "JFIF images", "TJPEGImage", loader<TJPEGImage>(), isJpeg);
    // Five extensions share one description and loader, with no signature test.
    for (const char *extension : {"tga", "win", "vst", "vda", "icb"})
        r.Register(extension, "Truevision images", "TTargaGraphic", loader<TTargaGraphic>());
    r.Register("tif", "PC TIF images", "TTIFFGraphic", loader<TTIFFGraphic>(), isTiff);
    r.Register("tiff", "Macintosh TIFF images", "TTIFFGraphic", loader<TTIFFGraphic>(), isTiff);
    r.Register("fax", "GFI fax images", "TTIFFGraphic", loader<TTIFFGraphic>(), isTiff);
    r.Register("eps", "Encapsulated Postscript images", "TEPSGraphic", loader<TEPSGraphic>());
    r.Register("pcx", "ZSoft Paintbrush images", "TPCXGraphic", loader<TPCXGraphic>());
    r.Register("pcc", "ZSoft Paintbrush images", "TPCXGraphic", loader<TPCXGraphic>());
    r.Register("scr", "Word 5.x screen capture images", "TPCXGraphic", loader<TPCXGraphic>());
    r.Register("rla", "Alias/Wavefront images", "TRLAGraphic", loader<TRLAGraphic>());
    r.Register("rpf", "Alias/Wavefront images", "TRLAGraphic", loader<TRLAGraphic>());
    r.Register("sgi", "SGI true color images", "TSGIGraphic", loader<TSGIGraphic>());
    r.Register("rgb", "SGI true color images", "TSGIGraphic", loader<TSGIGraphic>());
    r.Register("rgba", "SGI true color images with alpha", "TSGIGraphic", loader<TSGIGraphic>());
    r.Register("bw", "SGI black/white images", "TSGIGraphic", loader<TSGIGraphic>());
    r.Register("psd", "Photoshop images", "TPSDGraphic", loader<TPSDGraphic>());
    r.Register("pdd", "Photoshop images", "TPSDGraphic", loader<TPSDGraphic>());
    r.Register("ppm", "Portable pixel map images", "TPPMGraphic", loader<TPPMGraphic>());
    r.Register("pgm", "Portable gray map images", "TPPMGraphic", loader<TPPMGraphic>());
    r.Register("pbm", "Portable bitmap images", "TPPMGraphic", loader<TPPMGraphic>());
    r.Register("cel", "Autodesk images", "TAutodeskGraphic", loader<TAutodeskGraphic>());
    r.Register("pic", "Autodesk images", "TAutodeskGraphic", loader<TAutodeskGraphic>());
    r.Register("pcd", "Kodak Photo-CD images", "TPCDGraphic", loader<TPCDGraphic>());
    r.Register("cut", "Dr. Halo images", "TCUTGraphic", cutLoader());
    r.Register("psp", "Paintshop Pro images", "TPSPGraphic", loader<TPSPGraphic>());
    return r;
}

} // namespace

const graphics::FormatRegistry &StandardFormats()
{
    // A function-local static: built on the first call, with initialisation that C++ makes safe
    // under concurrent first calls, and shared by every caller afterwards.
    static const graphics::FormatRegistry registry = buildRegistry();
    return registry;
}

std::unique_ptr<TGraphic> DecodeBySignature(
    std::span<const std::uint8_t> bytes, PixelFormat trueColour)
{
    // Only registrations that carry a signature test can match here; bytes that no test accepts
    // give null without any reader running.
    const graphics::FileFormat *format = StandardFormats().FindBySignature(bytes);
    if (!format)
        return nullptr;
    // A reader's refusal (EInvalidGraphic), an image too large or memory that could not be had:
    // the bytes are simply not an image we can take.
    try {
        // Called with an empty path, since bytes arriving this way have no file name.
        return format->load(bytes, {}, trueColour);
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace codecs
