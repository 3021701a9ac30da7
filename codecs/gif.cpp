// SPDX-License-Identifier: GPL-3.0-or-later
#include "gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

void TGIFImage::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    m_image = codecs::takeImage(codecs::decodeGif(bytes), "GIF");
}

namespace codecs {

namespace {

struct Source {
    std::span<const std::uint8_t> file;
    std::size_t position = 0;
    bool truncated = false;
};

// giflib treats a short read as an error, so a cut file is refused.
int readFromMemory(GifFileType *gif, GifByteType *target, int count)
{
    auto *source = static_cast<Source *>(gif->UserData);
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t available = std::min(wanted, source->file.size() - source->position);
    if (available < wanted)
        source->truncated = true;
    std::memcpy(target, source->file.data() + source->position, available);
    source->position += available;
    return static_cast<int>(available);
}

struct CloseGif {
    void operator()(GifFileType *gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Rows of an interlaced image come in four passes: every 8th row from 0, every 8th from 4, every
// 4th from 2, every 2nd from 1.
class RowOrder
{
public:
    RowOrder(int height, bool interlaced)
        : m_height(height)
        , m_interlaced(interlaced)
    { }
    int next()
    {
        if (!m_interlaced)
            return m_row++;
        static constexpr std::array<int, 4> starts = {0, 4, 2, 1};
        static constexpr std::array<int, 4> steps = {8, 8, 4, 2};
        while (m_row >= m_height && m_pass < 3) {
            ++m_pass;
            m_row = starts[static_cast<std::size_t>(m_pass)];
        }
        const int row = m_row;
        m_row += steps[static_cast<std::size_t>(m_pass)];
        return row;
    }

private:
    int m_height;
    bool m_interlaced;
    int m_pass = 0;
    int m_row = 0;
};

} // namespace

Decoded decodeGif(std::span<const std::uint8_t> file)
{
    const auto signature = [&file](std::string_view text) {
        return file.size() >= text.size()
            && std::equal(text.begin(), text.end(), file.begin(),
                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (!signature("GIF87a") && !signature("GIF89a"))
        return failed("not a GIF");
    Source source {file};
    int error = 0;
    std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&source, readFromMemory, &error));
    if (!gif)
        return failed(source.truncated ? "truncated" : "not a GIF");
    const auto refusal = [&source] { return failed(source.truncated ? "truncated" : "bad data"); };

    const int screenWidth = gif->SWidth;
    const int screenHeight = gif->SHeight;
    if (!SizeAllowed(screenWidth, screenHeight, PixelFormat::pf24bit))
        return failed("bad size");

    // The first Graphic Control Extension before the first image names its transparent index.
    int transparent = NO_TRANSPARENT_COLOR;
    bool controlSeen = false;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            return refusal();
        if (type == TERMINATE_RECORD_TYPE)
            return failed("no image");
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type != EXTENSION_RECORD_TYPE)
            return failed("bad data");
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            return refusal();
        if (code == GRAPHICS_EXT_FUNC_CODE && block && !controlSeen) {
            controlSeen = true;
            GraphicsControlBlock control {};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
        }
        while (block) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return refusal();
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        return refusal();

    const GifImageDesc &frame = gif->Image;
    const ColorMapObject *map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    std::array<ColorEntry, 256> colours {};
    if (map && map->Colors) {
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            const GifColorType &colour = map->Colors[i];
            colours[static_cast<std::size_t>(i)] = {colour.Blue, colour.Green, colour.Red, 0};
        }
    } else {
        // A file without any colour table leaves the colours to the decoder: each index is
        // shown as the grey of that level, as other viewers show it.
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            colours[i] = {level, level, level, 0};
        }
    }

    // The logical screen is white where the first image does not cover it or is transparent. It
    // is painted row by row as the image arrives, and the rest only once the image is whole, so a
    // small file that claims a huge screen and then breaks off costs little.
    std::optional<TBitmap> canvas = allocate(screenWidth, screenHeight, PixelFormat::pf24bit);
    if (!canvas)
        return failed("out of memory");
    const auto whiteRow = [&canvas](int y) {
        std::span<std::uint8_t> row = canvas->Row(y);
        std::memset(row.data(), 0xFF, row.size());
        return row.data();
    };
    // Only the rows that land on the screen are needed; decoding stops after the last of them.
    const int rowsNeeded = std::clamp(screenHeight - frame.Top, 0, std::max(frame.Height, 0));
    const int columns = std::clamp(screenWidth - frame.Left, 0, std::max(frame.Width, 0));
    if (columns > 0 && rowsNeeded > 0) {
        std::vector<GifPixelType> line;
        try {
            line.resize(static_cast<std::size_t>(frame.Width));
        } catch (const std::bad_alloc &) {
            return failed("out of memory");
        }
        RowOrder order(frame.Height, frame.Interlace);
        for (int done = 0; done < rowsNeeded;) {
            const int row = order.next();
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
                return refusal();
            const int y = frame.Top + row;
            if (y >= screenHeight)
                continue;
            ++done;
            std::uint8_t *target = whiteRow(y) + static_cast<std::ptrdiff_t>(frame.Left) * 3;
            for (int x = 0; x < columns; ++x, target += 3) {
                const GifPixelType index = line[static_cast<std::size_t>(x)];
                if (index == transparent)
                    continue;
                const ColorEntry &colour = colours[index];
                target[0] = colour.blue;
                target[1] = colour.green;
                target[2] = colour.red;
            }
        }
    }
    const int firstDrawn = columns > 0 ? std::min(frame.Top, screenHeight) : screenHeight;
    const int endDrawn = columns > 0 ? firstDrawn + rowsNeeded : screenHeight;
    for (int y = 0; y < screenHeight; ++y) {
        if (y < firstDrawn || y >= endDrawn)
            whiteRow(y);
    }
    return {std::move(*canvas), {}};
}

} // namespace codecs
