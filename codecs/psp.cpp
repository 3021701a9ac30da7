// SPDX-License-Identifier: GPL-3.0-or-later
#include "psp.h"

#include "ByteReader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

void TPSPGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePsp(bytes), "Paint Shop Pro");
}

namespace codecs {

namespace {

constexpr char signature[] = "Paint Shop Pro Image File\n\x1a";
constexpr std::size_t signatureLength = sizeof signature - 1; // the rest of its 32 bytes is padding
constexpr std::uint32_t blockMarker = 0x004B427E;             // "~BK\0"

enum BlockId : std::uint16_t {
    ImageAttributesBlock = 0,
    PaletteBlock = 2,
    LayerBankBlock = 3,
    LayerBlock = 4,
    ChannelBlock = 5,
    CompositeImageBlock = 9,
    CompositeBankBlock = 16,
    CompositeAttributesBlock = 17,
};

enum class Compression { None = 0, Rle = 1, Lz77 = 2 };

// Bitmap kinds a channel belongs to.
constexpr int layerImage = 0, layerTransparency = 1, compositeImage = 8, compositeTransparency = 9;
// Raster layer kinds: file version 3 knows normal and floating layers (0, 1); later versions
// number raster and floating raster layers 1 and 2.
constexpr int rasterLayer = 1, floatingRasterLayer = 2;

struct Block {
    std::uint16_t id = 0;
    std::uint32_t initialLength = 0; // file version 3: the length of the block's first chunk
    std::span<const std::uint8_t> data;
};

// The block at the reader's position and its data, which the reader then skips; nothing when
// the header is damaged or the block runs past its parent. Version 3 headers carry the length
// of the block's first chunk before the whole length; later ones only the whole length.
std::optional<Block> nextBlock(ByteReader &in, int major)
{
    Block block;
    const std::uint32_t marker = in.u32le();
    block.id = in.u16le();
    if (major == 3)
        block.initialLength = in.u32le();
    const std::uint32_t length = in.u32le();
    if (in.failed() || marker != blockMarker)
        return std::nullopt;
    block.data = in.bytes(length);
    if (in.failed())
        return std::nullopt;
    return block;
}

struct Attributes {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int depth = 0;
    int compression = 0;
    bool greyscale = false;
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

Rect readRect(ByteReader &in)
{
    Rect rect;
    rect.left = in.s32le();
    rect.top = in.s32le();
    rect.right = in.s32le();
    rect.bottom = in.s32le();
    return rect;
}

using Palette = std::array<ColorEntry, 256>;

// Colours are stored as blue, green, red and a spare byte, after a chunk length in versions
// after 3. Entries past 256 cannot be indexed and are ignored.
std::optional<Palette> readPalette(std::span<const std::uint8_t> data, int major)
{
    ByteReader in(data);
    std::uint32_t count = 0;
    if (major > 3) {
        const std::uint32_t chunkLength = in.u32le();
        count = in.u32le();
        in.seek(chunkLength);
    } else {
        count = in.u32le();
    }
    Palette colours {};
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, 256); ++i) {
        colours[i].blue = in.u8();
        colours[i].green = in.u8();
        colours[i].red = in.u8();
        in.skip(1);
    }
    if (in.failed())
        return std::nullopt;
    return colours;
}

// The pixels of one layer or composite image: a plane per channel kind, each width × height
// samples, or packed rows of stride bytes for the index plane of 1- and 4-bit images.
struct Raster {
    int width = 0;
    int height = 0;
    int depth = 0;
    Compression compression = Compression::None;
    std::size_t stride = 0;
    std::array<std::vector<std::uint8_t>, 4> planes; // index or grey, red, green, blue
    std::vector<std::uint8_t> transparency;
    std::optional<Palette> palette; // a composite image's own palette
};

// Expands Paint Shop Pro's run-length data: a count byte above 128 repeats the next byte
// count - 128 times, otherwise that many bytes follow as they are. The data must fill target
// exactly, with nothing left over.
bool unpackRuns(std::span<const std::uint8_t> packed, std::span<std::uint8_t> target)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < target.size()) {
        if (in >= packed.size())
            return false;
        const std::size_t code = packed[in++];
        if (code > 128) {
            const std::size_t count = code - 128;
            if (in >= packed.size() || count > target.size() - out)
                return false;
            std::memset(target.data() + out, packed[in++], count);
            out += count;
        } else {
            if (code > packed.size() - in || code > target.size() - out)
                return false;
            std::memcpy(target.data() + out, packed.data() + in, code);
            in += code;
            out += code;
        }
    }
    return in == packed.size();
}

// Inflates a zlib stream into exactly target.size() bytes; a stream that would give more, or
// less, is refused.
bool inflateExactly(std::span<const std::uint8_t> packed, std::span<std::uint8_t> target)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef *>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = target.data();
    stream.avail_out = static_cast<uInt>(target.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.avail_out == 0;
}

// The most bytes the packed data could expand to, so a plane is never allocated for data that
// cannot fill it: a run of two bytes gives at most 127, and deflate at most 1032 bytes a byte.
std::uint64_t mostUnpacked(std::size_t packedBytes, Compression compression)
{
    switch (compression) {
    case Compression::None:
        return packedBytes;
    case Compression::Rle:
        return std::uint64_t {packedBytes} * 64;
    default:
        return std::uint64_t {packedBytes} * 1032 + 64;
    }
}

// Reads the channel blocks (and a composite image's palette block) that follow in, into
// raster. Channels of other kinds (masks, thumbnails) are passed over.
std::string_view readChannels(ByteReader &in, int major, Raster &raster)
{
    while (in.remaining() > 0) {
        const auto block = nextBlock(in, major);
        if (!block)
            return "bad block";
        if (block->id == PaletteBlock) {
            raster.palette = readPalette(block->data, major);
            continue;
        }
        if (block->id != ChannelBlock)
            continue;

        ByteReader channel(block->data);
        std::size_t dataStart = block->initialLength;
        if (major > 3)
            dataStart = channel.u32le();
        const std::uint32_t packedLength = channel.u32le();
        const std::uint32_t unpackedLength = channel.u32le();
        const int bitmapKind = channel.u16le();
        const int channelKind = channel.u16le();
        channel.seek(dataStart);
        const auto packed = channel.bytes(packedLength);
        if (channel.failed())
            return "truncated channel";

        std::vector<std::uint8_t> *plane = nullptr;
        std::size_t planeBytes
            = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height);
        if ((bitmapKind == layerImage || bitmapKind == compositeImage) && channelKind < 4) {
            plane = &raster.planes[static_cast<std::size_t>(channelKind)];
            if (raster.depth < 8 && channelKind == 0) {
                // Rows of 1- and 4-bit indexes take whole bytes; some writers pad them to four.
                const auto rowBits = static_cast<std::size_t>(raster.width)
                    * static_cast<std::size_t>(raster.depth);
                const std::size_t packedRow = (rowBits + 7) / 8;
                const std::size_t paddedRow = (packedRow + 3) / 4 * 4;
                raster.stride
                    = unpackedLength == paddedRow * static_cast<std::size_t>(raster.height)
                    ? paddedRow
                    : packedRow;
                planeBytes = raster.stride * static_cast<std::size_t>(raster.height);
            }
        } else if (bitmapKind == layerTransparency || bitmapKind == compositeTransparency) {
            plane = &raster.transparency;
        }
        if (!plane)
            continue;
        if (planeBytes > mostUnpacked(packed.size(), raster.compression))
            return "truncated channel";
        try {
            plane->assign(planeBytes, 0);
        } catch (const std::bad_alloc &) {
            return "bad size";
        }
        bool whole = false;
        switch (raster.compression) {
        case Compression::None:
            std::memcpy(plane->data(), packed.data(), planeBytes);
            whole = true;
            break;
        case Compression::Rle:
            whole = unpackRuns(packed, *plane);
            break;
        case Compression::Lz77:
            whole = inflateExactly(packed, *plane);
            break;
        }
        if (!whole)
            return "bad channel data";
    }
    return {};
}

inline std::uint8_t overWhite(std::uint8_t colour, std::uint8_t alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// The colour of index plane sample x of row y.
inline unsigned indexAt(const Raster &raster, int x, int y)
{
    const std::uint8_t *row = raster.planes[0].data() + static_cast<std::size_t>(y) * raster.stride;
    const auto ux = static_cast<unsigned>(x);
    switch (raster.depth) {
    case 1:
        return (row[ux >> 3] >> (7 - (ux & 7))) & 1u;
    case 4:
        return (ux & 1) ? (row[ux >> 1] & 0x0Fu) : (row[ux >> 1] >> 4);
    default:
        return raster
            .planes[0][static_cast<std::size_t>(y) * static_cast<std::size_t>(raster.width) + ux];
    }
}

// The pixels fill each row but for its padding, which must not carry old memory into saved
// files.
void clearPadding(TBitmap &image)
{
    const auto used = (static_cast<std::size_t>(image.Width())
                              * static_cast<std::size_t>(BitsPerPixel(image.GetPixelFormat()))
                          + 7)
        / 8;
    for (int y = 0; y < image.Height(); ++y) {
        const std::span<std::uint8_t> row = image.Row(y);
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(used), row.end(), std::uint8_t {0});
    }
}

// Paints the raster with its top-left corner at (left, top) onto a new width × height image,
// white where it does not reach, composited over white where it is transparent. An image that
// is exactly one opaque layer keeps its colour format.
Decoded compose(const Raster &raster, bool greyscale, const std::optional<Palette> &palette,
    std::int32_t width, std::int32_t height, std::int64_t left, std::int64_t top)
{
    const bool colour = raster.depth == 24;
    const bool indexed = !colour && !greyscale;
    const auto samples
        = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height);
    if (colour
        && (raster.planes[1].size() != samples || raster.planes[2].size() != samples
            || raster.planes[3].size() != samples))
        return failed("missing channel");
    if (!colour && raster.planes[0].empty())
        return failed("missing channel");
    if (indexed && !palette)
        return failed("missing palette");
    const bool transparent = raster.transparency.size() == samples;
    const bool whole = left == 0 && top == 0 && raster.width == width && raster.height == height;

    PixelFormat format = PixelFormat::pf24bit;
    if (greyscale)
        format = PixelFormat::pf8bit;
    else if (indexed && whole && !transparent)
        format = raster.depth == 1 ? PixelFormat::pf1bit
            : raster.depth == 4    ? PixelFormat::pf4bit
                                   : PixelFormat::pf8bit;
    auto image
        = allocate(width, height, format, whole ? TBitmap::Fill::None : TBitmap::Fill::White);
    if (!image)
        return failed("bad size");

    if (format != PixelFormat::pf24bit && !greyscale) {
        image->SetColorTable(*palette);
        const std::size_t rowBytes = raster.stride;
        for (int y = 0; y < height; ++y)
            std::memcpy(image->Row(y).data(),
                raster.planes[0].data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        clearPadding(*image);
        return {std::move(*image), {}};
    }

    const std::int64_t firstY = std::max<std::int64_t>(top, 0);
    const std::int64_t endY = std::min<std::int64_t>(top + raster.height, height);
    const std::int64_t firstX = std::max<std::int64_t>(left, 0);
    const std::int64_t endX = std::min<std::int64_t>(left + raster.width, width);
    for (std::int64_t y = firstY; y < endY; ++y) {
        const auto row = image->Row(static_cast<int>(y));
        const auto sourceY = static_cast<int>(y - top);
        for (std::int64_t x = firstX; x < endX; ++x) {
            const auto sourceX = static_cast<int>(x - left);
            const std::size_t at
                = static_cast<std::size_t>(sourceY) * static_cast<std::size_t>(raster.width)
                + static_cast<std::size_t>(sourceX);
            const std::uint8_t alpha = transparent ? raster.transparency[at] : 255;
            if (greyscale) {
                row[static_cast<std::size_t>(x)] = overWhite(
                    static_cast<std::uint8_t>(indexAt(raster, sourceX, sourceY)), alpha);
                continue;
            }
            std::uint8_t *pixel = row.data() + 3 * static_cast<std::size_t>(x);
            if (colour) {
                pixel[0] = overWhite(raster.planes[3][at], alpha);
                pixel[1] = overWhite(raster.planes[2][at], alpha);
                pixel[2] = overWhite(raster.planes[1][at], alpha);
            } else {
                const ColorEntry entry = (*palette)[indexAt(raster, sourceX, sourceY)];
                pixel[0] = overWhite(entry.blue, alpha);
                pixel[1] = overWhite(entry.green, alpha);
                pixel[2] = overWhite(entry.red, alpha);
            }
        }
    }
    clearPadding(*image);
    return {std::move(*image), {}};
}

bool supportedDepth(int depth)
{
    return depth == 1 || depth == 4 || depth == 8 || depth == 24;
}

// The composite image of a composite image bank: the attributes of every image come first, then
// the images in the same order. Nothing when the bank holds no usable composite.
std::optional<Decoded> readCompositeBank(std::span<const std::uint8_t> data, int major,
    const Attributes &attributes, const std::optional<Palette> &palette)
{
    ByteReader in(data);
    const std::uint32_t chunkLength = in.u32le();
    const std::uint32_t count = in.u32le();
    in.seek(chunkLength);
    if (in.failed())
        return std::nullopt;
    struct Entry {
        std::int32_t width = 0, height = 0;
        int depth = 0, compression = 0, kind = 0;
    };
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto block = nextBlock(in, major);
        if (!block || block->id != CompositeAttributesBlock)
            return std::nullopt;
        ByteReader chunk(block->data);
        chunk.skip(4);
        Entry entry;
        entry.width = chunk.s32le();
        entry.height = chunk.s32le();
        entry.depth = chunk.u16le();
        entry.compression = chunk.u16le();
        chunk.skip(2 + 4); // planes and colours
        entry.kind = chunk.u16le();
        if (chunk.failed())
            return std::nullopt;
        entries.push_back(entry);
    }
    for (const Entry &entry : entries) {
        const auto block = nextBlock(in, major);
        if (!block)
            return std::nullopt;
        // The first image of kind 0 is the composite; the others are thumbnails.
        if (entry.kind != 0 || block->id != CompositeImageBlock)
            continue;
        if (entry.width <= 0 || entry.height <= 0)
            return Decoded {TBitmap(), "bad size"};
        if (!supportedDepth(entry.depth) || entry.compression > 2)
            return Decoded {TBitmap(), "unsupported composite"};
        if (!SizeAllowed(entry.width, entry.height, PixelFormat::pf24bit))
            return Decoded {TBitmap(), "bad size"};
        ByteReader image(block->data);
        image.seek(image.u32le()); // past the bitmap and channel counts
        if (image.failed())
            return Decoded {TBitmap(), "truncated composite"};
        Raster raster;
        raster.width = entry.width;
        raster.height = entry.height;
        raster.depth = entry.depth;
        raster.compression = static_cast<Compression>(entry.compression);
        raster.stride = static_cast<std::size_t>(entry.width);
        if (const auto failure = readChannels(image, major, raster); !failure.empty())
            return Decoded {TBitmap(), failure};
        return compose(raster, attributes.greyscale && entry.depth == 8,
            raster.palette ? raster.palette : palette, entry.width, entry.height, 0, 0);
    }
    return std::nullopt;
}

// The first raster layer of the layer bank, placed on the canvas.
Decoded readFirstLayer(std::span<const std::uint8_t> data, int major, const Attributes &attributes,
    const std::optional<Palette> &palette)
{
    ByteReader bank(data);
    while (bank.remaining() > 0) {
        const auto block = nextBlock(bank, major);
        if (!block)
            return failed("bad block");
        if (block->id != LayerBlock)
            continue;

        ByteReader layer(block->data);
        Rect place;
        Rect saved;
        bool raster = false;
        if (major == 3) {
            layer.skip(256); // the name
            const int kind = layer.u8();
            place = readRect(layer);
            saved = readRect(layer);
            raster = kind == 0 || kind == 1;
            layer.seek(block->initialLength);
        } else {
            const std::uint32_t chunkLength = layer.u32le();
            layer.skip(layer.u16le()); // the name
            const int kind = layer.u8();
            place = readRect(layer);
            saved = readRect(layer);
            raster = kind == rasterLayer || kind == floatingRasterLayer;
            layer.seek(chunkLength);
            if (raster) {
                // Newer versions put a raster extension block before the bitmap counts.
                if (major > 8 && layer.remaining() >= 4 && block->data[layer.position()] == '~') {
                    if (!nextBlock(layer, major))
                        return failed("bad block");
                }
                const std::size_t countsStart = layer.position();
                layer.seek(countsStart + layer.u32le());
            }
        }
        if (layer.failed())
            return failed("truncated layer");
        if (!raster)
            continue;

        const std::int64_t layerWidth = std::int64_t {saved.right} - saved.left;
        const std::int64_t layerHeight = std::int64_t {saved.bottom} - saved.top;
        if (layerWidth <= 0 || layerHeight <= 0
            || !SizeAllowed(layerWidth, layerHeight, PixelFormat::pf24bit))
            return failed("bad layer size");
        Raster pixels;
        pixels.width = static_cast<int>(layerWidth);
        pixels.height = static_cast<int>(layerHeight);
        pixels.depth = attributes.depth;
        pixels.compression = static_cast<Compression>(attributes.compression);
        pixels.stride = static_cast<std::size_t>(layerWidth);
        if (const auto failure = readChannels(layer, major, pixels); !failure.empty())
            return failed(failure);
        return compose(pixels, attributes.greyscale && attributes.depth == 8, palette,
            attributes.width, attributes.height, std::int64_t {place.left} + saved.left,
            std::int64_t {place.top} + saved.top);
    }
    return failed("no raster layer");
}

} // namespace

Decoded decodePsp(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const auto head = in.bytes(signatureLength);
    in.seek(32);
    const int major = in.u16le();
    in.skip(2); // minor version
    if (in.failed())
        return failed("truncated header");
    if (std::memcmp(head.data(), signature, signatureLength) != 0)
        return failed("not a Paint Shop Pro image");
    if (major < 3)
        return failed("unsupported version");

    std::optional<Attributes> attributes;
    std::optional<Palette> palette;
    std::span<const std::uint8_t> compositeBank;
    std::span<const std::uint8_t> layerBank;
    // Blocks after a damaged one cannot be found; what was read before still counts.
    while (in.remaining() > 0) {
        const auto block = nextBlock(in, major);
        if (!block)
            break;
        switch (block->id) {
        case ImageAttributesBlock: {
            ByteReader chunk(block->data);
            if (major > 3)
                chunk.skip(4);
            Attributes read;
            read.width = chunk.s32le();
            read.height = chunk.s32le();
            chunk.skip(8 + 1); // resolution and its unit
            read.compression = chunk.u16le();
            read.depth = chunk.u16le();
            chunk.skip(2 + 4); // planes and colours
            read.greyscale = chunk.u8() != 0;
            if (!chunk.failed())
                attributes = read;
            break;
        }
        case PaletteBlock:
            palette = readPalette(block->data, major);
            break;
        case CompositeBankBlock:
            compositeBank = block->data;
            break;
        case LayerBankBlock:
            layerBank = block->data;
            break;
        default:
            break;
        }
    }

    if (!attributes)
        return failed("missing attributes");
    if (attributes->width <= 0 || attributes->height <= 0)
        return failed("bad size");
    if (!supportedDepth(attributes->depth))
        return failed("unsupported depth");
    if (attributes->compression > 2)
        return failed("unsupported compression");
    if (!SizeAllowed(attributes->width, attributes->height, PixelFormat::pf24bit))
        return failed("bad size");

    if (!compositeBank.empty()) {
        if (auto composite = readCompositeBank(compositeBank, major, *attributes, palette))
            return std::move(*composite);
    }
    if (layerBank.empty())
        return failed("no image");
    return readFirstLayer(layerBank, major, *attributes, palette);
}

} // namespace codecs
