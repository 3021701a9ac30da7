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

namespace codecs {

namespace {

template <typename Graphic>
graphics::GraphicLoader loader()
{
    return [](std::span<const std::uint8_t> bytes, const std::filesystem::path &) {
        auto graphic = std::make_unique<Graphic>();
        graphic->LoadFromBytes(bytes);
        return std::unique_ptr<TGraphic>(std::move(graphic));
    };
}

graphics::GraphicLoader bitmapLoader()
{
    return [](std::span<const std::uint8_t> bytes, const std::filesystem::path &) {
        return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>(takeImage(decodeBmp(bytes), "Bitmap")));
    };
}

graphics::GraphicLoader cutLoader()
{
    return [](std::span<const std::uint8_t> bytes, const std::filesystem::path &path) {
        auto graphic = std::make_unique<TCUTGraphic>();
        graphic->LoadFromBytes(bytes, path);
        return std::unique_ptr<TGraphic>(std::move(graphic));
    };
}

graphics::FormatRegistry buildRegistry()
{
    graphics::FormatRegistry r;
    r.SetUsableBytes(UsableBytesFor);
    // The platform's own formats first, then the GIF, PNG and JPEG packs, then the multi-format
    // pack, which registers some extensions again; the newest registration wins.
    r.Register("bmp", "Bitmaps", "TBitmap", bitmapLoader());
    r.Register("ico", "Icons", "TIcon", loader<TIcon>());
    r.Register("emf", "Enhanced Metafiles", "TMetafile", loader<TMetafile>());
    r.Register("wmf", "Metafiles", "TMetafile", loader<TMetafile>());
    r.Register("gif", "GIF Image", "TGIFImage", loader<TGIFImage>());
    r.Register("png", "Portable Network Graphics", "TPNGObject", loader<TPNGGraphic>());
    r.Register("jpg", "JPEG Image File", "TJPEGImage", loader<TJPEGImage>());
    r.Register("jpeg", "JPEG Image File", "TJPEGImage", loader<TJPEGImage>());

    r.Register("bmp", "Windows bitmaps", "TBitmap", bitmapLoader());
    r.Register("rle", "Run length encoded Windows bitmaps", "TBitmap", bitmapLoader());
    r.Register("dib", "Device independant Windows bitmaps", "TBitmap", bitmapLoader());
    r.Register("ico", "Windows icons", "TIcon", loader<TIcon>());
    r.Register("wmf", "Windows metafiles", "TMetafile", loader<TMetafile>());
    r.Register("emf", "Windows enhanced meta files", "TMetafile", loader<TMetafile>());
    r.Register("png", "Portable network graphic images", "TPNGGraphic", loader<TPNGGraphic>());
    r.Register("jpg", "JPG images", "TJPEGImage", loader<TJPEGImage>());
    r.Register("jpeg", "JPEG images", "TJPEGImage", loader<TJPEGImage>());
    r.Register("jpe", "JPE images", "TJPEGImage", loader<TJPEGImage>());
    r.Register("jfif", "JFIF images", "TJPEGImage", loader<TJPEGImage>());
    for (const char *extension : {"tga", "win", "vst", "vda", "icb"})
        r.Register(extension, "Truevision images", "TTargaGraphic", loader<TTargaGraphic>());
    r.Register("tif", "PC TIF images", "TTIFFGraphic", loader<TTIFFGraphic>());
    r.Register("tiff", "Macintosh TIFF images", "TTIFFGraphic", loader<TTIFFGraphic>());
    r.Register("fax", "GFI fax images", "TTIFFGraphic", loader<TTIFFGraphic>());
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
    static const graphics::FormatRegistry registry = buildRegistry();
    return registry;
}

} // namespace codecs
