// imgconv INPUT OUTPUT: reads INPUT as the program reads a copied image file and writes it with
// the program's own writer chosen by OUTPUT's extension (.bmp, .jpg or .png, any case).
// Exit status 0 on success, 1 with one line on standard error when INPUT cannot be read or
// OUTPUT cannot be written, 2 for a wrong command line.

#include "codecs/Capture.h"
#include "codecs/Formats.h"
#include "codecs/bmpwriter.h"
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"
#include "graphics/Errors.h"
#include "graphics/FormatRegistry.h"
#include "graphics/TBitmap.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

void saveImage(const TBitmap &bitmap, const std::filesystem::path &output)
{
    const std::string extension = graphics::AsciiLower(graphics::ExtractFileExt(output.string()));
    if (extension == ".bmp") {
        codecs::SaveBitmapToFile(bitmap, output);
    } else if (extension == ".jpg") {
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        jpeg.SaveToFile(output);
    } else if (extension == ".png") {
        TPNGObject png;
        png.Assign(bitmap);
        png.SaveToFile(output);
    } else {
        throw EFCreateError(
            "Cannot write \"" + output.string() + "\": the extension must be .bmp, .jpg or .png");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: imgconv INPUT OUTPUT\n");
        return 2;
    }
    try {
        saveImage(codecs::parkedFileBitmap(codecs::StandardFormats(), argv[1]), argv[2]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "imgconv: %s\n", error.what());
        return 1;
    }
    return 0;
}
