// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileBounds.h"

#include "graphics/TBitmap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace codecs {

namespace {

using Head = std::span<const std::uint8_t>;
constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();
// Palettes, profiles, comments and the like that may stand around the pixels.
constexpr std::uint64_t MetadataAllowance = std::uint64_t {16} << 20;
// No packing any of these formats has takes more than four times its raw pixels.
constexpr std::uint64_t PackingFactor = 4;

std::uint64_t saturatingProduct(std::initializer_list<std::uint64_t> factors)
{
    std::uint64_t product = 1;
    for (std::uint64_t factor : factors) {
        if (factor != 0 && product > Unbounded / factor)
            return Unbounded;
        product *= factor;
    }
    return product;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    return a > Unbounded - b ? Unbounded : a + b;
}

// offset + room for width × height pixels of bytesPerPixel, packed as badly as can be.
std::uint64_t pixelBound(
    std::uint64_t offset, std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel)
{
    const std::uint64_t pixels = saturatingProduct(
        {width, height, std::max<std::uint64_t>(bytesPerPixel, 1), PackingFactor});
    return saturatingSum(saturatingSum(offset, pixels), MetadataAllowance);
}

// The bytes of the file at any offset: the head where it reaches, beyond it windows read through
// the pieces, so that walking a table costs one read a window. The few windows kept let two
// tables be walked side by side.
class FileBytes
{
public:
    FileBytes(Head head, std::uint64_t size, graphics::FilePieces &pieces)
        : m_head(head)
        , m_size(size)
        , m_pieces(pieces)
    { }

    Head head() const { return m_head; }
    std::uint64_t size() const { return m_size; }
    bool spent() const { return m_spent; }

    // All the reader gets when it refuses the file whatever follows: its head.
    std::uint64_t headOnly() const { return m_head.size(); }

    // The answer when a field the reader must read could not be had: past the end of the file
    // the reader refuses it, so the head is enough; once the pieces are spent, the cap decides.
    std::uint64_t withoutField() const { return spent() ? Unbounded : headOnly(); }

    // Nothing past the end of the file or once the pieces are spent.
    std::optional<std::uint8_t> byte(std::uint64_t at)
    {
        if (at < m_head.size())
            return m_head[static_cast<std::size_t>(at)];
        if (at >= m_size || m_spent)
            return std::nullopt;
        for (Window &window : m_windows) {
            if (at >= window.start && at - window.start < window.bytes.size()) {
                window.used = ++m_clock;
                return window.bytes[static_cast<std::size_t>(at - window.start)];
            }
        }
        auto piece = m_pieces.read(at, graphics::FileHeadBytes);
        if (!piece || piece->empty()) {
            m_spent = !piece;
            return std::nullopt; // or the file shrank meanwhile
        }
        Window &oldest = *std::ranges::min_element(m_windows, {}, &Window::used);
        oldest = {at, std::move(*piece), ++m_clock};
        return oldest.bytes.front();
    }

    std::optional<std::uint64_t> le(std::uint64_t at, int size)
    {
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) {
            const auto next = byte(at + static_cast<std::uint64_t>(i));
            if (!next)
                return std::nullopt;
            value = value << 8 | *next;
        }
        return value;
    }

    std::optional<std::uint64_t> be(std::uint64_t at, int size)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const auto next = byte(at + static_cast<std::uint64_t>(i));
            if (!next)
                return std::nullopt;
            value = value << 8 | *next;
        }
        return value;
    }

    bool matches(std::uint64_t at, std::string_view text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto next = byte(at + i);
            if (!next || *next != static_cast<std::uint8_t>(text[i]))
                return false;
        }
        return true;
    }

private:
    struct Window {
        std::uint64_t start = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t used = 0;
    };
    Head m_head;
    std::uint64_t m_size;
    graphics::FilePieces &m_pieces;
    std::array<Window, 4> m_windows;
    std::uint64_t m_clock = 0;
    bool m_spent = false;
};

// A picture no bitmap may hold, or one without pixels, is refused by every reader whatever
// follows its header.
bool sizeRefused(std::uint64_t width, std::uint64_t height)
{
    constexpr std::uint64_t beyondAnyBitmap = std::uint64_t {1} << 40;
    return !SizeAllowed(static_cast<std::int64_t>(std::min(width, beyondAnyBitmap)),
        static_cast<std::int64_t>(std::min(height, beyondAnyBitmap)), PixelFormat::pf1bit);
}

std::int64_t signed16(std::uint64_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::int64_t signed32(std::uint64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// A file that lacks the signature its reader insists on is refused after its head.
std::uint64_t png(FileBytes &file)
{
    if (!file.matches(0, "\x89PNG\r\n\x1A\n") || !file.matches(12, "IHDR"))
        return file.headOnly();
    const auto width = file.be(16, 4), height = file.be(20, 4);
    if (!width || !height || sizeRefused(*width, *height))
        return file.headOnly();
    // Sixteen-bit RGBA, eight bytes a pixel, is the widest a PNG gets.
    return pixelBound(0, *width, *height, 8);
}

std::uint64_t jpeg(FileBytes &file)
{
    if (file.byte(0) != 0xFF || file.byte(1) != 0xD8)
        return file.headOnly();
    // The frame header follows the application segments; each segment says its length.
    std::uint64_t at = 2;
    for (;;) {
        const auto first = file.byte(at), marker = file.byte(at + 1);
        if (!first || !marker)
            return file.withoutField();
        if (*first != 0xFF || *marker == 0) {
            // The library passes over what is no marker until the next one. More of it than a
            // head's worth is damage, not a picture: the reader is shown no more than that.
            const std::uint64_t junk = at;
            for (++at; at - junk < graphics::FileHeadBytes; ++at) {
                if (file.byte(at).value_or(0xFF) == 0xFF)
                    break;
            }
            if (file.byte(at) != 0xFF)
                return at;
            continue;
        }
        if (*marker == 0xFF) {
            ++at;
            continue;
        }
        // Markers without a length: restarts and the temporary marker are passed over; a second
        // start or an end before any frame ends the header with a refusal.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (*marker == 0xD8 || *marker == 0xD9)
            return at + 2;
        const bool frame = *marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 && *marker != 0xC8
            && *marker != 0xCC;
        if (frame) {
            const auto height = file.be(at + 5, 2), width = file.be(at + 7, 2);
            const std::uint64_t components = file.byte(at + 9).value_or(3);
            if (!height || !width)
                return file.withoutField();
            // A height of 0, which a number-of-lines marker was to set, the library refuses.
            if (sizeRefused(*width, *height))
                return at + 10;
            return pixelBound(at, *width, *height, components * 2);
        }
        const auto length = file.be(at + 2, 2);
        if (!length)
            return file.withoutField();
        at += 2 + *length;
    }
}

// The reader takes the file form only; the pixels start where the file header says, or after the
// colour table when it says nothing.
std::uint64_t bmp(FileBytes &file)
{
    if (!file.matches(0, "BM"))
        return file.headOnly();
    const auto offset = file.le(10, 4), infoSize = file.le(14, 4);
    if (!offset || !infoSize)
        return file.headOnly();
    std::optional<std::uint64_t> width, height, bits;
    std::uint64_t colours = 256;
    if (*infoSize == 12) {
        width = file.le(18, 2), height = file.le(20, 2), bits = file.le(24, 2);
    } else {
        width = file.le(18, 4), height = file.le(22, 4), bits = file.le(28, 2);
        if (*infoSize >= 40)
            colours = std::max<std::uint64_t>(file.le(46, 4).value_or(0), 256);
        if (width)
            width = static_cast<std::uint64_t>(std::max<std::int64_t>(signed32(*width), 0));
        if (height)
            height = static_cast<std::uint64_t>(std::abs(signed32(*height)));
    }
    if (!width || !height || !bits)
        return file.headOnly();
    if (sizeRefused(*width, *height))
        return file.headOnly();
    // The header, the masks after a short one, and a table of the colours it counts.
    const std::uint64_t tableEnd
        = saturatingSum(14 + *infoSize + 16, saturatingProduct({colours, 4}));
    const std::uint64_t pixels = *offset != 0 ? *offset : tableEnd;
    if (pixels > file.size())
        return file.headOnly();
    return pixelBound(
        std::max<std::uint64_t>(pixels, 14 + *infoSize), *width, *height, (*bits + 7) / 8);
}

std::uint64_t gifColourTable(std::uint8_t flags)
{
    return (flags & 0x80) ? std::uint64_t {3} << ((flags & 7) + 1) : 0;
}

// The reader takes the first image only: the blocks before it are walked to find it.
std::uint64_t gif(FileBytes &file)
{
    if (!file.matches(0, "GIF87a") && !file.matches(0, "GIF89a"))
        return file.headOnly();
    const auto screenWidth = file.le(6, 2), screenHeight = file.le(8, 2);
    const auto screenFlags = file.byte(10);
    if (!screenWidth || !screenHeight || !screenFlags || sizeRefused(*screenWidth, *screenHeight))
        return file.headOnly();
    std::uint64_t at = 13 + gifColourTable(*screenFlags);
    for (;;) {
        const auto kind = file.byte(at);
        if (!kind)
            return file.withoutField();
        if (*kind == 0x21) { // an extension: its label, then blocks up to an empty one
            at += 2;
            for (;;) {
                const auto length = file.byte(at);
                if (!length)
                    return file.withoutField();
                at += 1u + *length;
                if (*length == 0)
                    break;
            }
            continue;
        }
        if (*kind != 0x2C)
            return at + 1; // the trailer or damage: no image
        const auto top = file.le(at + 3, 2), width = file.le(at + 5, 2),
                   height = file.le(at + 7, 2);
        const auto flags = file.byte(at + 9);
        if (!top || !width || !height || !flags)
            return file.withoutField();
        at += 10 + gifColourTable(*flags) + 1; // the descriptor, its colours, the code size
        // Interlaced rows come in passes, so the whole image may be decoded to fill the screen;
        // otherwise decoding ends with the screen's last row.
        const bool interlaced = (*flags & 0x40) != 0;
        const std::uint64_t rows = interlaced
            ? *height
            : std::min(*height, *screenHeight > *top ? *screenHeight - *top : 0);
        // An LZW code of at most 12 bits gives at least one pixel: two bytes a pixel is ample.
        return pixelBound(at, *width, rows, 2);
    }
}

std::uint64_t tiffTypeSize(std::uint64_t type)
{
    // BYTE ASCII SHORT LONG RATIONAL SBYTE UNDEFINED SSHORT SLONG SRATIONAL FLOAT DOUBLE IFD,
    // then LONG8 SLONG8 IFD8 of BigTIFF; libtiff passes over a tag of any other type.
    static constexpr std::array<std::uint8_t, 19> sizes
        = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < sizes.size() ? sizes[type] : 0;
}

// libtiff reads the first directory with the values of all its tags, then the strips or tiles of
// that image. Where it would estimate what the directory leaves out from the file's size, the
// whole file is left to it.
std::uint64_t tiff(FileBytes &file)
{
    const bool little = file.matches(0, "II");
    if (!little && !file.matches(0, "MM"))
        return file.headOnly();
    const auto get = [&](std::uint64_t at, int size) {
        return little ? file.le(at, size) : file.be(at, size);
    };
    const auto version = get(2, 2);
    if (version != 42 && version != 43)
        return file.headOnly();
    const bool big = version == 43;
    const int countSize = big ? 8 : 2, valueSize = big ? 8 : 4;
    const std::uint64_t entrySize = big ? 20 : 12;
    const auto directory = big ? get(8, 8) : get(4, 4);
    if (!directory)
        return file.headOnly();
    const auto count = get(*directory, countSize);
    if (!count)
        return file.withoutField();
    if (*count > 0xFFFF)
        return Unbounded;
    std::uint64_t end = saturatingSum(*directory + static_cast<std::uint64_t>(countSize),
        *count * entrySize + static_cast<std::uint64_t>(valueSize));
    if (end > file.size())
        return file.headOnly();

    struct Values {
        std::uint64_t at = 0, count = 0, size = 0;
    };
    std::optional<Values> offsets, byteCounts;
    std::uint64_t compression = 1, width = 0, height = 0, samples = 1, bits = 1;
    bool tiled = false;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::uint64_t at = *directory + static_cast<std::uint64_t>(countSize) + i * entrySize;
        const auto tag = get(at, 2), type = get(at + 2, 2), values = get(at + 4, valueSize);
        if (!tag || !type || !values)
            return file.withoutField();
        const std::uint64_t typeSize = tiffTypeSize(*type);
        const std::uint64_t bytes = saturatingProduct({*values, typeSize});
        if (typeSize == 0 || bytes == 0)
            continue;
        std::uint64_t valueAt = at + 4 + static_cast<std::uint64_t>(valueSize);
        if (bytes > static_cast<std::uint64_t>(valueSize)) {
            const auto pointer = get(valueAt, valueSize);
            if (!pointer)
                return file.withoutField();
            valueAt = *pointer;
            // Values the file does not hold are missing whatever part of it is read.
            if (saturatingSum(valueAt, bytes) <= file.size())
                end = std::max(end, valueAt + bytes);
        }
        const Values found {valueAt, *values, typeSize};
        const auto first = [&] { return get(valueAt, static_cast<int>(typeSize)).value_or(0); };
        switch (*tag) {
        case 256:
            width = first();
            break;
        case 257:
            height = first();
            break;
        case 258:
            bits = first();
            break;
        case 259:
            compression = first();
            break;
        case 277:
            samples = first();
            break;
        case 273:
        case 324:
            offsets = found;
            tiled = *tag == 324;
            break;
        case 279:
        case 325:
            byteCounts = found;
            break;
        default:
            break;
        }
    }
    if (*count == 0 || !offsets || sizeRefused(width, height))
        return file.headOnly(); // refused for its size or for want of pixels
    // Old-style JPEG finds its tables by offsets of its own.
    if (!byteCounts || byteCounts->count != offsets->count || compression == 6)
        return Unbounded;
    const std::uint64_t rowBytes = (saturatingProduct({width, samples, bits}) + 7) / 8;
    for (std::uint64_t i = 0; i < offsets->count; ++i) {
        const auto offset = get(offsets->at + i * offsets->size, static_cast<int>(offsets->size));
        const auto length
            = get(byteCounts->at + i * byteCounts->size, static_cast<int>(byteCounts->size));
        if (!offset || !length || *length == 0)
            return Unbounded;
        // A single uncompressed strip shorter than its rows is measured by libtiff itself.
        if (offsets->count == 1 && !tiled && compression == 1
            && *length < saturatingProduct({rowBytes, height}))
            return Unbounded;
        if (saturatingSum(*offset, *length) <= file.size())
            end = std::max(end, *offset + *length);
    }
    return end;
}

// Icons are taken whole by the reader of icons, which reads the directory and the images it
// names; an entry outside the file is passed over.
std::uint64_t ico(FileBytes &file)
{
    const auto reserved = file.le(0, 2), type = file.le(2, 2), count = file.le(4, 2);
    if (!reserved || !type || !count || *reserved != 0 || (*type != 1 && *type != 2))
        return file.headOnly();
    std::uint64_t end = 6 + 16 * *count;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto size = file.le(6 + 16 * i + 8, 4), offset = file.le(6 + 16 * i + 12, 4);
        if (!size || !offset)
            return file.withoutField();
        if (*offset + *size <= file.size())
            end = std::max(end, *offset + *size);
    }
    return end;
}

// Enhanced metafiles count their bytes in the header; Windows metafiles their 16-bit words, from
// the start of the file or (as some writers have it) after the placeable header.
std::uint64_t metafile(FileBytes &file)
{
    constexpr std::uint64_t placeableSize = 22;
    std::optional<std::uint64_t> needed;
    std::uint64_t placeable = 0;
    if (file.le(0, 4) == 1 && file.matches(40, " EMF")) {
        needed = file.le(48, 4);
    } else if (file.le(0, 4) == 0x9AC6CDD7) {
        placeable = placeableSize;
        if (const auto words = file.le(placeableSize + 6, 4))
            needed = *words * 2;
    } else if ((file.le(0, 2) == 1 || file.le(0, 2) == 2) && file.le(2, 2) == 9) {
        if (const auto words = file.le(6, 4))
            needed = *words * 2;
    }
    // A metafile that counts more bytes than the file has is refused as cut short.
    if (!needed || *needed > file.size())
        return file.headOnly();
    return std::max(*needed + placeable, file.headOnly());
}

std::uint64_t targa(FileBytes &file)
{
    const auto idLength = file.byte(0), mapBits = file.byte(7), bits = file.byte(16);
    const auto mapLength = file.le(5, 2), width = file.le(12, 2), height = file.le(14, 2);
    if (!idLength || !mapLength || !mapBits || !width || !height || !bits)
        return file.headOnly();
    if (sizeRefused(*width, *height))
        return file.headOnly();
    const std::uint64_t offset = 18 + *idLength + *mapLength * ((*mapBits + 7u) / 8);
    return pixelBound(offset, *width, *height, (*bits + 7u) / 8);
}

std::uint64_t pcx(FileBytes &file)
{
    const auto xMin = file.le(4, 2), yMin = file.le(6, 2), xMax = file.le(8, 2),
               yMax = file.le(10, 2), planes = file.le(65, 1), lineBytes = file.le(66, 2);
    if (file.byte(0) != 0x0A || !xMin || !yMin || !xMax || !yMax || !planes || !lineBytes
        || *xMax < *xMin || *yMax < *yMin)
        return file.headOnly();
    const std::uint64_t height = *yMax - *yMin + 1;
    const std::uint64_t width = std::max<std::uint64_t>(*lineBytes, *xMax - *xMin + 1);
    // The 256-colour palette after the pixels is within the allowance.
    return pixelBound(128, width, height, std::max<std::uint64_t>(*planes, 1));
}

// Packed files start with a table of where each row of each channel starts and one of its length.
std::uint64_t sgi(FileBytes &file)
{
    constexpr std::uint64_t headerSize = 512;
    const auto magic = file.be(0, 2), storage = file.be(2, 1), bytesPerSample = file.be(3, 1),
               dimension = file.be(4, 2), width = file.be(6, 2), ysize = file.be(8, 2),
               zsize = file.be(10, 2);
    if (magic != 474 || !storage || !bytesPerSample || !dimension || !width || !ysize || !zsize
        || *storage > 1 || *dimension < 1 || *dimension > 3)
        return file.headOnly();
    const std::uint64_t height = *dimension == 1 ? 1 : *ysize;
    const std::uint64_t channels = *dimension < 3 ? 1 : *zsize;
    if (channels < 1 || channels > 4 || sizeRefused(*width, height))
        return file.headOnly();
    const std::uint64_t rows = height * channels;
    if (*storage == 0)
        return headerSize + rows * *width * *bytesPerSample;
    const std::uint64_t tablesEnd = headerSize + rows * 8;
    if (tablesEnd > file.size())
        return file.headOnly();
    std::uint64_t end = tablesEnd;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const auto start = file.be(headerSize + row * 4, 4);
        const auto length = file.be(headerSize + rows * 4 + row * 4, 4);
        if (!start || !length)
            return file.withoutField();
        if (*start + *length > file.size())
            return file.headOnly(); // a row past the end refuses the file
        end = std::max(end, *start + *length);
    }
    return end;
}

std::uint64_t cut(FileBytes &file)
{
    const auto width = file.le(0, 2), height = file.le(2, 2);
    if (!width || !height || sizeRefused(*width, *height))
        return file.headOnly();
    return pixelBound(6, *width, *height, 1);
}

std::uint64_t autodesk(FileBytes &file)
{
    const auto width = file.le(2, 2), height = file.le(4, 2);
    if (file.le(0, 2) != 0x9119 || !width || !height || sizeRefused(*width, *height))
        return file.headOnly();
    return pixelBound(32 + 768, *width, *height, 1);
}

// The preview's place is in the header; nothing after it is looked at.
std::uint64_t eps(FileBytes &file)
{
    const auto offset = file.le(20, 4), length = file.le(24, 4);
    if (file.le(0, 4) != 0xC6D3D0C5 || !offset || !length || *offset + *length > file.size())
        return file.headOnly();
    return std::max<std::uint64_t>(30, *offset + *length);
}

// Every sample of the text forms is a number of a few digits between white space; the binary
// forms carry theirs raw after one white-space character. Forms other than these six are left to
// the cap.
std::uint64_t netpbm(FileBytes &file)
{
    const Head head = file.head();
    if (head.size() < 2 || head[0] != 'P')
        return file.headOnly();
    const std::uint8_t kind = head[1];
    if (kind < '1' || kind > '6')
        return Unbounded;
    const bool bitmap = kind == '1' || kind == '4';
    const int fields = bitmap ? 2 : 3;
    std::uint64_t values[3] = {0, 0, 0};
    std::size_t at = 2;
    // A header that the head does not hold is comment beyond any picture's need.
    for (int field = 0; field < fields; ++field) {
        for (;;) {
            if (at >= head.size())
                return file.headOnly();
            if (head[at] == '#') {
                while (at < head.size() && head[at] != '\n' && head[at] != '\r')
                    ++at;
            } else if (head[at] == ' ' || (head[at] >= '\t' && head[at] <= '\r')) {
                ++at;
            } else {
                break;
            }
        }
        if (head[at] < '0' || head[at] > '9')
            return file.headOnly();
        for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at)
            values[field]
                = std::min<std::uint64_t>(values[field] * 10 + (head[at] - '0'), 1u << 31);
    }
    if (sizeRefused(values[0], values[1]))
        return file.headOnly();
    const std::uint64_t channels = kind == '3' || kind == '6' ? 3 : 1;
    if (kind <= '3') // "65535" and a line break, four times over
        return pixelBound(at, values[0], values[1], channels * 8);
    const std::uint64_t sampleBytes = !bitmap && values[2] > 255 ? 2 : 1;
    return pixelBound(at + 1, values[0], values[1], channels * sampleBytes);
}

// The merged image follows three sections that each give their length.
std::uint64_t psd(FileBytes &file)
{
    if (!file.matches(0, "8BPS") || file.be(4, 2) != 1)
        return file.headOnly();
    const auto channels = file.be(12, 2), height = file.be(14, 4), width = file.be(18, 4),
               depth = file.be(22, 2);
    if (!channels || !height || !width || !depth || sizeRefused(*width, *height))
        return file.headOnly();
    std::uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        const auto length = file.be(at, 4);
        if (!length)
            return file.withoutField();
        at += 4 + *length;
    }
    const auto compression = file.be(at, 2);
    if (!compression)
        return file.withoutField();
    at += 2;
    const std::uint64_t rowBytes = *depth == 1 ? (*width + 7) / 8 : *width * (*depth / 8);
    const std::uint64_t rows = *height * *channels;
    if (*compression == 0)
        return saturatingSum(at, saturatingProduct({rows, rowBytes}));
    if (*compression != 1)
        return at;
    // Packed: the length of every row comes first.
    const std::uint64_t lengthsEnd = saturatingSum(at, saturatingProduct({rows, 2}));
    if (lengthsEnd > file.size())
        return file.headOnly();
    std::uint64_t end = lengthsEnd;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const auto length = file.be(at + row * 2, 2);
        if (!length)
            return file.withoutField();
        end += *length;
    }
    return end;
}

// The reader walks the blocks at the top level until one is damaged or runs past the end, and
// uses what it found before.
std::uint64_t psp(FileBytes &file)
{
    static constexpr std::string_view signature("Paint Shop Pro Image File\n\x1a");
    constexpr std::uint64_t blockMarker = 0x004B427E;
    const auto major = file.le(32, 2);
    if (!file.matches(0, signature) || !major || *major < 3)
        return file.headOnly();
    const std::uint64_t headerSize = *major == 3 ? 14 : 10;
    std::uint64_t at = 36;
    while (at < file.size()) {
        const auto marker = file.le(at, 4), length = file.le(at + headerSize - 4, 4);
        if ((!marker || !length) && file.spent())
            return Unbounded;
        if (!marker || !length || *marker != blockMarker || at + headerSize + *length > file.size())
            return at;
        at += headerSize + *length;
    }
    return at;
}

// The reader reads the base image, at a fixed place.
std::uint64_t pcd(FileBytes &file)
{
    constexpr std::uint64_t baseImageEnd = 0x30000 + 768 * 512 * 3 / 2;
    if (!file.matches(0x800, "PCD_IPI"))
        return file.headOnly();
    return baseImageEnd;
}

// A table after the header says where each scan line starts; each channel of a line is a length
// and at most that many packed bytes.
std::uint64_t rla(FileBytes &file)
{
    constexpr std::uint64_t headerSize = 740;
    const auto left = file.be(8, 2), right = file.be(10, 2), bottom = file.be(12, 2),
               top = file.be(14, 2), colour = file.be(20, 2), matte = file.be(22, 2),
               channelBits = file.be(658, 2), matteBits = file.be(662, 2);
    if (!left || !right || !bottom || !top || !colour || !matte || !channelBits || !matteBits
        || file.size() < headerSize)
        return file.headOnly();
    const std::int64_t width = signed16(*right) - signed16(*left) + 1;
    const std::int64_t height = signed16(*top) - signed16(*bottom) + 1;
    const std::int64_t mattes = signed16(*matte);
    if (width <= 0 || height <= 0
        || sizeRefused(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))
        || (*colour != 1 && *colour != 3) || mattes < 0 || *channelBits != 8
        || (mattes > 0 && *matteBits != 8))
        return file.headOnly();
    const auto lines = static_cast<std::uint64_t>(height);
    const std::uint64_t tableEnd = headerSize + lines * 4;
    if (tableEnd > file.size())
        return file.headOnly();
    const std::uint64_t lineBytes = (*colour + (mattes > 0 ? 1 : 0)) * (2 + 0xFFFF);
    std::uint64_t end = tableEnd;
    for (std::uint64_t line = 0; line < lines; ++line) {
        const auto start = file.be(headerSize + line * 4, 4);
        if (!start)
            return file.withoutField();
        if (*start >= file.size())
            return file.headOnly(); // a line past the end refuses the file
        end = std::max(end, *start + lineBytes);
    }
    return end;
}

} // namespace

graphics::UsableBytes UsableBytesFor(std::string_view className)
{
    using Bound = std::uint64_t (*)(FileBytes &);
    static constexpr std::pair<std::string_view, Bound> bounds[] = {
        {"TPNGGraphic", png},
        {"TPNGObject", png},
        {"TJPEGImage", jpeg},
        {"TBitmap", bmp},
        {"TIcon", ico},
        {"TMetafile", metafile},
        {"TGIFImage", gif},
        {"TTIFFGraphic", tiff},
        {"TTargaGraphic", targa},
        {"TPCXGraphic", pcx},
        {"TSGIGraphic", sgi},
        {"TCUTGraphic", cut},
        {"TAutodeskGraphic", autodesk},
        {"TEPSGraphic", eps},
        {"TPPMGraphic", netpbm},
        {"TPSDGraphic", psd},
        {"TPSPGraphic", psp},
        {"TPCDGraphic", pcd},
        {"TRLAGraphic", rla},
    };
    for (const auto &entry : bounds) {
        if (entry.first == className) {
            return [bound = entry.second](
                       Head head, std::uint64_t fileSize, graphics::FilePieces &pieces) {
                FileBytes file(head, fileSize, pieces);
                return bound(file);
            };
        }
    }
    return {};
}

} // namespace codecs
