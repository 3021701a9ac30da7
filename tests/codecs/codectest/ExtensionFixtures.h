// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One small good file for every extension the program registers, with what reading it gives.

namespace codectest {

struct ExtensionFixture {
    const char *extension;
    const char *fixture;   // read under a name with the row's extension
    const char *className; // the class the newest registration of the extension reads with
    bool bitmap;           // the graphic is a bitmap itself (not drawn like a metafile or icon)
    bool byBytes;          // clipboard data of the format is recognised by its bytes alone
    const char *reference = nullptr; // the pixels, decoded by an independent tool
};

// One file for every readable extension.
inline const ExtensionFixture extensionFixtures[] = {
    {"bmp", "bmp/rgb24.bmp", "TBitmap", true, true, "bmp/rgb24.ppm"},
    {"rle", "bmp/rle8.bmp", "TBitmap", true, true},
    {"dib", "bmp/pal4.bmp", "TBitmap", true, true},
    {"ico", "ico/mask-8bit.ico", "TIcon", false, false},
    {"wmf", "metafile/shapes.wmf", "TMetafile", false, true},
    {"emf", "metafile/shapes.emf", "TMetafile", false, true},
    {"gif", "gif/plain.gif", "TGIFImage", true, true, "gif/plain.expected.ppm"},
    {"png", "png/rgb8.png", "TPNGGraphic", true, true, "png/rgb8.expected.ppm"},
    {"jpg", "jpeg/colour.jpg", "TJPEGImage", true, true},
    {"jpeg", "jpeg/grey.jpg", "TJPEGImage", true, true},
    {"jpe", "jpeg/colour.jpg", "TJPEGImage", true, true},
    {"jfif", "jpeg/colour.jpg", "TJPEGImage", true, true},
    {"tga", "targa/rgb24.tga", "TTargaGraphic", true, false, "targa/rgb24.ppm"},
    {"win", "targa/pal8.tga", "TTargaGraphic", true, false},
    {"vst", "targa/grey8.tga", "TTargaGraphic", true, false},
    {"vda", "targa/argb32.tga", "TTargaGraphic", true, false},
    {"icb", "targa/rgb24-rle.tga", "TTargaGraphic", true, false},
    {"tif", "tiff/rgb-lzw.tif", "TTIFFGraphic", true, true, "tiff/rgb-lzw.expected.ppm"},
    {"tiff", "tiff/rgb-lzw.tif", "TTIFFGraphic", true, true},
    {"fax", "tiff/fax.fax", "TTIFFGraphic", true, true},
    {"eps", "eps/preview.eps", "TEPSGraphic", true, false, "tiff/rgb-lzw.expected.ppm"},
    {"pcx", "pcx/pal8.pcx", "TPCXGraphic", true, false, "pcx/pal8.ppm"},
    {"pcc", "pcx/bits1.pcx", "TPCXGraphic", true, false},
    {"scr", "pcx/packed4.pcx", "TPCXGraphic", true, false},
    {"rla", "rla/rgb.rla", "TRLAGraphic", true, false},
    {"rpf", "rla/grey.rla", "TRLAGraphic", true, false},
    {"sgi", "sgi/rgb-rle.sgi", "TSGIGraphic", true, false},
    {"rgb", "sgi/rgb-verbatim.sgi", "TSGIGraphic", true, false},
    {"rgba", "sgi/rgba-rle.sgi", "TSGIGraphic", true, false},
    {"bw", "sgi/grey-rle.sgi", "TSGIGraphic", true, false},
    {"psd", "psd/rgb-rle.psd", "TPSDGraphic", true, false},
    {"pdd", "psd/grey.psd", "TPSDGraphic", true, false},
    {"ppm", "netpbm/rgb-p6.ppm", "TPPMGraphic", true, false},
    {"pgm", "netpbm/grey-p5.pgm", "TPPMGraphic", true, false, "netpbm/grey-p5.ref.ppm"},
    {"pbm", "netpbm/bits-p4.pbm", "TPPMGraphic", true, false, "netpbm/bits-p4.ref.ppm"},
    {"cel", "autodesk/cel-5x4.cel", "TAutodeskGraphic", true, false},
    {"pic", "autodesk/cel-5x4.cel", "TAutodeskGraphic", true, false},
    {"pcd", "pcd/blocks.pcd.gz", "TPCDGraphic", true, false},
    {"cut", "cut/picture.cut", "TCUTGraphic", true, false},
    {"psp", "psp/v6-composite.psp", "TPSPGraphic", true, false},
};

} // namespace codectest
