// SPDX-License-Identifier: GPL-3.0-or-later
#include "rla.h"

#include "ByteReader.h"

#include <vector>

// Decodes the file and assigns the result to the TBitmap base only, so the object keeps its
// TRLAGraphic type; the "RLA" label is passed to takeImage with the decoder's result.
void TRLAGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeRla(bytes), "RLA");
}

namespace codecs {

namespace {

// The header has a fixed size; the table of scan-line offsets starts right after it.
constexpr std::size_t headerSize = 740;
constexpr std::size_t channelBitsOffset = 658;
constexpr std::size_t matteBitsOffset = 662;

// Expands one channel of a scan line. Each run starts with a signed count byte: n >= 0 repeats
// the next byte n + 1 times, n < 0 copies the next -n bytes. The line must come out exactly
// target.size() samples long.
bool unpackChannel(std::span<const std::uint8_t> packed, std::span<std::uint8_t> target)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < target.size()) {
        if (in >= packed.size())
            return false;
        // The byte is read as signed: 0x05 repeats the next byte 6 times, 0xFB (-5) copies the
        // next 5 bytes, and 0x80 (-128) copies 128.
        const auto count = static_cast<std::int8_t>(packed[in++]);
        if (count >= 0) {
            const std::size_t run = static_cast<std::size_t>(count) + 1;
            // out never passes target.size(), so target.size() - out cannot wrap; a run longer
            // than the space left rejects the line rather than writing past it.
            if (in >= packed.size() || run > target.size() - out)
                return false;
            const std::uint8_t value = packed[in++];
            for (std::size_t i = 0; i < run; ++i)
                target[out++] = value;
        } else {
            // count is promoted to int before negation, so -128 gives 128 without overflow.
            const std::size_t run = static_cast<std::size_t>(-count);
            if (run > packed.size() - in || run > target.size() - out)
                return false;
            for (std::size_t i = 0; i < run; ++i)
                target[out++] = packed[in++];
        }
    }
    // Packed bytes left over once the line is full are ignored.
    return true;
}

// The file does not say whether colours are premultiplied by the matte (renderers may write
// either); they are taken as they are, as the common readers of the format do.
inline std::uint8_t overWhite(std::uint8_t colour, std::uint8_t alpha)
{
    // Blends the colour over white with rounding: alpha 255 keeps the colour, alpha 0 gives 255,
    // and colour 0 at alpha 128 gives (0 + 255*127 + 127) / 255 = 127.
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

} // namespace

Decoded decodeRla(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    // Skips the whole-window fields; only the active area sets the image size.
    in.skip(8); // the whole window; only the active part holds pixels
    const int activeLeft = in.s16be();
    const int activeRight = in.s16be();
    const int activeBottom = in.s16be();
    const int activeTop = in.s16be();
    in.skip(4); // frame number and storage type
    const int colourChannels = in.s16be();
    const int matteChannels = in.s16be();
    in.seek(channelBitsOffset);
    const int channelBits = in.s16be();
    in.seek(matteBitsOffset);
    const int matteBits = in.s16be();
    in.seek(headerSize);
    if (in.failed())
        return failed("truncated header");

    // Computed in 64 bits so that extreme 16-bit corners, such as left -32768 and right 32767,
    // give 65536 instead of overflowing; left 0 and right 639 give 640.
    const std::int64_t width = std::int64_t {activeRight} - activeLeft + 1;
    const std::int64_t height = std::int64_t {activeTop} - activeBottom + 1;
    if (width <= 0 || height <= 0)
        return failed("bad size");
    // Only grey (1) or RGB (3) colour is accepted; extra matte channels beyond the first are never
    // read.
    if ((colourChannels != 1 && colourChannels != 3) || matteChannels < 0)
        return failed("unsupported channels");
    if (channelBits != 8 || (matteChannels > 0 && matteBits != 8))
        return failed("unsupported depth");

    // One offset per scan line, the bottom line first.
    if (static_cast<std::uint64_t>(height) * 4 > in.remaining())
        return failed("truncated offsets");
    // Each entry is the file position that the line's channel data is read from.
    std::vector<std::uint32_t> lineOffsets(static_cast<std::size_t>(height));
    for (auto &offset : lineOffsets)
        offset = in.u32be();

    const bool colour = colourChannels == 3;
    const bool matte = matteChannels > 0;
    auto image = allocate(width, height, colour ? PixelFormat::pf24bit : PixelFormat::pf8bit);
    if (!image)
        return failed("bad size");

    const auto lineWidth = static_cast<std::size_t>(width);
    // A matte adds one plane, which is blended over white, so the output format depends only on
    // the colour channel count.
    const int channelsRead = colourChannels + (matte ? 1 : 0);
    // Channel-planar buffer: each channel's samples occupy one lineWidth slice, in file order.
    std::vector<std::uint8_t> samples(lineWidth * static_cast<std::size_t>(channelsRead));
    for (std::size_t line = 0; line < lineOffsets.size(); ++line) {
        in.seek(lineOffsets[line]);
        for (int channel = 0; channel < channelsRead; ++channel) {
            // Each channel starts with a 16-bit length of its packed bytes, and the channels of a
            // line follow one another from the line's offset.
            const std::uint16_t length = in.u16be();
            const auto packed = in.bytes(length);
            if (in.failed())
                return failed("truncated line");
            const std::span<std::uint8_t> target(
                samples.data() + static_cast<std::size_t>(channel) * lineWidth, lineWidth);
            if (!unpackChannel(packed, target))
                return failed("bad run");
        }

        const auto row = image->Row(static_cast<int>(height - 1) - static_cast<int>(line));
        const std::uint8_t *first = samples.data();
        // The matte plane follows the colour planes: offset lineWidth for grey, 3 * lineWidth for
        // RGB.
        const std::uint8_t *alpha = matte
            ? samples.data() + lineWidth * static_cast<std::size_t>(colourChannels)
            : nullptr;
        if (!colour) {
            for (std::size_t x = 0; x < lineWidth; ++x)
                row[x] = alpha ? overWhite(first[x], alpha[x]) : first[x];
            continue;
        }
        const std::uint8_t *red = first;
        const std::uint8_t *green = first + lineWidth;
        const std::uint8_t *blue = first + 2 * lineWidth;
        std::uint8_t *pixel = row.data();
        for (std::size_t x = 0; x < lineWidth; ++x, pixel += 3) {
            if (alpha) {
                // The 24-bit row is stored blue, green, red, so the planes are written in reverse
                // order.
                pixel[0] = overWhite(blue[x], alpha[x]);
                pixel[1] = overWhite(green[x], alpha[x]);
                pixel[2] = overWhite(red[x], alpha[x]);
            } else {
                pixel[0] = blue[x];
                pixel[1] = green[x];
                pixel[2] = red[x];
            }
        }
    }
    return {std::move(*image), {}};
}

} // namespace codecs
