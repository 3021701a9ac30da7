// SPDX-License-Identifier: GPL-3.0-or-later
// Plays any bytes as a WMF or EMF. Text needs a GUI application, made once on the offscreen
// platform; pictures larger than 2048 pixels a side are only measured, since their size is
// allowed and drawing them would spend the run on memset.

#include "codecs/metafile/metafile.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    int width = 0;
    int height = 0;
    if (codecs::metafileSize(file, width, height) && width <= 2048 && height <= 2048)
        codecs::renderMetafile(file);
    return 0;
}
