// SPDX-License-Identifier: GPL-3.0-or-later
#include "Capture.h"

#include "Formats.h"
#include "graphics/Errors.h"

#include <memory>

namespace codecs {

namespace {

// A newly sized bitmap starts white, so whatever the graphic leaves transparent comes out white.
TBitmap drawnOnWhite(const TGraphic &graphic, PixelFormat format)
{
    TBitmap bitmap(0, 0, format);
    bitmap.SetWidth(graphic.Width());
    bitmap.SetHeight(graphic.Height());
    graphic.Draw(bitmap, 0, 0);
    return bitmap;
}

} // namespace

TBitmap parkedFileBitmap(const graphics::FormatRegistry &formats, const std::filesystem::path &name)
{
    // An icon file passes the extension test like any image, but is never taken in: it is passed
    // over before a byte of it is read.
    const graphics::FileFormat *format = formats.FindForFile(name);
    if (format && format->className == "TIcon")
        throw EInvalidGraphic("Icons are not converted");
    const std::unique_ptr<TGraphic> graphic = formats.LoadFromFile(name);
    if (const TBitmap *bitmap = graphic->AsBitmap())
        return *bitmap;
    return drawnOnWhite(*graphic, PixelFormat::pf24bit);
}

TBitmap drawnFileBitmap(const graphics::FormatRegistry &formats, const std::filesystem::path &name)
{
    return drawnOnWhite(*formats.LoadFromFile(name), PixelFormat::pf24bit);
}

std::optional<TBitmap> rasterBitmap(std::span<const std::uint8_t> bytes)
{
    const std::unique_ptr<TGraphic> graphic = DecodeBySignature(bytes, pfDevice);
    if (!graphic || !graphic->AsBitmap())
        return std::nullopt;
    TBitmap bitmap = *graphic->AsBitmap();
    bitmap.SetPixelFormat(pfDevice);
    return bitmap;
}

std::optional<TBitmap> pictureBitmap(std::span<const std::uint8_t> bytes)
{
    const std::unique_ptr<TGraphic> graphic = DecodeBySignature(bytes, PixelFormat::pf24bit);
    if (!graphic)
        return std::nullopt;
    return drawnOnWhite(*graphic, pfDevice);
}

} // namespace codecs
