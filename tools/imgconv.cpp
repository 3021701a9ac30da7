// SPDX-License-Identifier: GPL-3.0-or-later
// imgconv INPUT OUTPUT: reads INPUT as the program reads a copied image file and writes it with
// the program's own writer chosen by OUTPUT's extension (.bmp, .jpg or .png, any case).
// Exit status 0 on success, 1 with one line on standard error when INPUT cannot be read or
// OUTPUT cannot be written, 2 for a wrong command line.

#include "codecs/Capture.h"
#include "codecs/Formats.h"
#include "codecs/Writers.h"
#include "graphics/Errors.h"
#include "graphics/FormatRegistry.h"
#include "graphics/TBitmap.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

void saveImage(const TBitmap &bitmap, const std::filesystem::path &output)
{
    const codecs::Writer *writer
        = codecs::WriterForExtension(graphics::ExtractFileExt(output.string()));
    if (!writer)
        throw EFCreateError("Cannot write \"" + output.string() + "\": the extension must be "
            + codecs::WriterExtensionList());
    codecs::SaveWithWriter(*writer, bitmap, output);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: imgconv INPUT OUTPUT\n");
        return 2;
    }
    // Metafiles draw their text with Qt's fonts, which exist only inside a GUI application; the
    // program has one, so imgconv makes one too. It is offscreen whatever the environment says,
    // so it never needs a display, and Qt's own messages stay off standard error, which carries
    // imgconv's one line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    const QGuiApplication application(qtArgc, qtArgv);
    try {
        saveImage(codecs::parkedFileBitmap(codecs::StandardFormats(), argv[1]), argv[2]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "imgconv: %s\n", error.what());
        return 1;
    }
    return 0;
}
