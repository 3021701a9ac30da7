// SPDX-License-Identifier: GPL-3.0-or-later
#include "cut.h"

#include "ByteReader.h"
#include "graphics/FileIO.h"
#include "graphics/FormatRegistry.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

namespace {

// Palettes are a few hundred bytes; anything much larger is not one.
constexpr std::uint64_t maxPaletteBytes = 1 << 20;

// The palette file beside the image: the image's name with the extension .pal, found whatever
// the case of either; an exact match wins. Empty when there is none.
std::filesystem::path findPalette(const std::filesystem::path &image)
{
    if (image.empty() || !image.has_stem())
        return {};
    std::filesystem::path exact = image;
    exact.replace_extension(".pal");
    std::error_code error;
    if (std::filesystem::is_regular_file(exact, error))
        return exact;
    const std::string wanted = graphics::AsciiLower(exact.filename().string());
    const std::filesystem::path folder = image.has_parent_path() ? image.parent_path() : ".";
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (graphics::AsciiLower(entry->path().filename().string()) == wanted
            && entry->is_regular_file(error))
            return entry->path();
    }
    return {};
}

} // namespace

void TCUTGraphic::LoadFromBytes(
    std::span<const std::uint8_t> bytes, const std::filesystem::path &path)
{
    // A palette that cannot be read leaves the grey levels, as a missing one does.
    std::vector<std::uint8_t> palette;
    if (const auto palettePath = findPalette(path); !palettePath.empty()) {
        try {
            palette = graphics::ReadWholeFile(palettePath, maxPaletteBytes);
        } catch (const EFOpenError &) {
            palette.clear();
        }
    }
    static_cast<TBitmap &>(*this)
        = codecs::takeImage(codecs::decodeCut(bytes, palette), "Dr. Halo");
}

namespace codecs {

namespace {

constexpr std::size_t paletteHeaderSize = 40;
constexpr std::size_t paletteBlockSize = 512;
constexpr std::size_t paletteEntrySize = 6;

// A Dr. Halo palette: "AH", then among other fields the highest index and the highest value of
// each component, then one triple of 16-bit components a colour. The file is made of 512-byte
// blocks (the header included) and a triple never straddles two: what is left at the end of a
// block too short for one is skipped. Nothing when the bytes are not a usable palette.
std::optional<std::array<ColorEntry, 256>> readPalette(std::span<const std::uint8_t> bytes)
{
    ByteReader in(bytes);
    const std::uint8_t first = in.u8();
    const std::uint8_t second = in.u8();
    in.skip(2 + 2 + 1 + 1 + 2 + 2); // version, size, file type and subtype, board, graphics mode
    const int maxIndex = in.s16le();
    const int maxRed = in.s16le();
    const int maxGreen = in.s16le();
    const int maxBlue = in.s16le();
    in.seek(paletteHeaderSize);
    if (in.failed() || first != 'A' || second != 'H')
        return std::nullopt;
    if (maxIndex < 0 || maxRed <= 0 || maxGreen <= 0 || maxBlue <= 0)
        return std::nullopt;

    const auto scale = [](int value, int max) {
        return static_cast<std::uint8_t>((std::min(value, max) * 255 + max / 2) / max);
    };
    std::array<ColorEntry, 256> colours {};
    const int count = std::min(maxIndex + 1, 256);
    for (int i = 0; i < count; ++i) {
        const std::size_t leftInBlock = paletteBlockSize - in.position() % paletteBlockSize;
        if (leftInBlock < paletteEntrySize)
            in.skip(leftInBlock);
        const int red = in.u16le();
        const int green = in.u16le();
        const int blue = in.u16le();
        if (in.failed())
            return std::nullopt;
        colours[static_cast<std::size_t>(i)]
            = {scale(blue, maxBlue), scale(green, maxGreen), scale(red, maxRed), 0};
    }
    return colours;
}

// Expands one line: a code byte c, 0 ending the line; with its high bit set the next byte is
// repeated c & 0x7F times, otherwise the next c bytes are copied. The line must come out exactly
// target.size() pixels long.
bool unpackLine(std::span<const std::uint8_t> packed, std::span<std::uint8_t> target)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < packed.size()) {
        const std::uint8_t code = packed[in++];
        const std::size_t count = code & 0x7F;
        if (count == 0)
            break;
        if (count > target.size() - out)
            return false;
        if (code & 0x80) {
            if (in >= packed.size())
                return false;
            std::fill_n(target.data() + out, count, packed[in++]);
        } else {
            if (count > packed.size() - in)
                return false;
            std::copy_n(packed.data() + in, count, target.data() + out);
            in += count;
        }
        out += count;
    }
    return out == target.size();
}

} // namespace

Decoded decodeCut(std::span<const std::uint8_t> file, std::span<const std::uint8_t> palette)
{
    ByteReader in(file);
    const int width = in.u16le();
    const int height = in.u16le();
    in.skip(2); // reserved
    if (in.failed())
        return failed("truncated header");
    if (width == 0 || height == 0)
        return failed("bad size");
    // Each line takes at least its two-byte length and, to reach any width, one run.
    if (std::uint64_t {static_cast<unsigned>(height)} * 4 > in.remaining())
        return failed("truncated lines");

    auto image = allocate(width, height, PixelFormat::pf8bit);
    if (!image)
        return failed("bad size");
    // Without a palette the indexes are grey levels, which the new bitmap's table already is.
    if (const auto colours = readPalette(palette))
        image->SetColorTable(*colours);

    for (int y = 0; y < height; ++y) {
        // Each line starts with its length in bytes, the closing 0 included.
        const std::uint16_t length = in.u16le();
        const auto packed = in.bytes(length);
        if (in.failed())
            return failed("truncated line");
        if (!unpackLine(packed, image->Row(y).first(static_cast<std::size_t>(width))))
            return failed("bad run");
    }
    return {std::move(*image), {}};
}

} // namespace codecs
