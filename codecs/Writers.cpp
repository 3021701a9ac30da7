// SPDX-License-Identifier: GPL-3.0-or-later
#include "Writers.h"

#include "bmpwriter.h"
#include "graphics/FormatRegistry.h"
#include "jpeg.h"
#include "pngwriter.h"

#include <array>

namespace codecs {

namespace {

// Each entry's extension is already lower case, so WriterForExtension can compare exactly; the
// pointers it returns point into this namespace-scope array and stay valid for the whole run.
const std::array<Writer, 3> writers = {{
    {".bmp", "Windows Bitmap(*.bmp)", "BMP", "TBitmap", encodeBmp},
    {".jpg", "JPEG Image (*.jpg)", "JPEG", "TJPEGImage", encodeJpeg},
    {".png", "PNGImage (*.png)", "PNG", "TPNGObject", encodePng},
}};

} // namespace

std::span<const Writer> Writers()
{
    return writers;
}

const Writer *WriterForExtension(std::string_view extension)
{
    // Lowering first lets ".PNG" match ".png"; ".jpeg" still finds nothing, since only exact table
    // extensions match.
    const std::string wanted = graphics::AsciiLower(extension);
    for (const Writer &writer : writers) {
        if (writer.extension == wanted)
            return &writer;
    }
    return nullptr;
}

std::string WriterExtensionList()
{
    std::string list;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        // With three writers this gives ".bmp, .jpg or .png": " or " only before the last one, ",
        // " before the others.
        if (i > 0)
            list += i + 1 == writers.size() ? " or " : ", ";
        list += writers[i].extension;
    }
    return list;
}

bool SaveWithWriter(const Writer &writer, const TBitmap &bitmap, const std::filesystem::path &path,
    graphics::Replace replace)
{
    // The encoder writes only to the sink it is handed, never to the path itself.
    return graphics::WriteFileAtomically(
        path, [&](const graphics::ByteSink &sink) { writer.encode(bitmap, sink); }, replace);
}

} // namespace codecs
