// SPDX-License-Identifier: GPL-3.0-or-later
#include "autodesk.h"

#include "ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>

void TAutodeskGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeAutodesk(bytes), "Autodesk");
}

namespace codecs {

namespace {

constexpr int animatorMagic = 0x9119;
constexpr std::size_t headerSize = 32;

} // namespace

// The original Animator's PIC and CEL files share one layout: a 32-byte header, 256 colours of
// six bits a component, then the pixels a byte each, top row first. Animator Pro's PIC files
// (another header) are not read.
Decoded decodeAutodesk(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const int magic = in.u16le();
    const int width = in.u16le();
    const int height = in.u16le();
    in.skip(4); // where the cel sits on the screen
    const int depth = in.u8();
    const int compression = in.u8();
    in.seek(headerSize); // the image size and reserved bytes tell nothing the sizes do not
    if (in.failed())
        return failed("truncated header");
    if (magic != animatorMagic)
        return failed("not an Animator picture");
    if (depth != 8)
        return failed("unsupported depth");
    if (compression != 0)
        return failed("unsupported compression");
    if (width == 0 || height == 0)
        return failed("bad size");

    std::array<ColorEntry, 256> colours;
    const auto palette = in.bytes(768);
    if (in.failed())
        return failed("truncated palette");
    // Components above 63 are out of the palette's range; they count as full strength.
    const auto scale = [](std::uint8_t component) {
        return static_cast<std::uint8_t>((std::min<int>(component, 63) * 255 + 31) / 63);
    };
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i]
            = {scale(palette[3 * i + 2]), scale(palette[3 * i + 1]), scale(palette[3 * i]), 0};

    const auto rowBytes = static_cast<std::size_t>(width);
    if (std::uint64_t {rowBytes} * static_cast<std::uint64_t>(height) > in.remaining())
        return failed("truncated pixels");
    auto image = allocate(width, height, PixelFormat::pf8bit);
    if (!image)
        return failed("bad size");
    image->SetColorTable(colours);
    for (int y = 0; y < height; ++y)
        std::memcpy(image->Row(y).data(), in.bytes(rowBytes).data(), rowBytes);
    return {std::move(*image), {}};
}

} // namespace codecs
