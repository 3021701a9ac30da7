#include "sgi.h"

#include "ByteReader.h"

#include <cstring>
#include <vector>

void TSGIGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodeSgi(bytes), "SGI");
}

namespace codecs {

namespace {

constexpr std::size_t headerSize = 512;
constexpr int sgiMagic = 474;

// A 16-bit sample rounded to 8 bits.
inline std::uint8_t reduce(unsigned value)
{
    return static_cast<std::uint8_t>((value + 128) / 257);
}

// Expands one run-length row of one channel. A count unit (a byte, or a 16-bit word with two
// bytes a sample) holds the length in its low seven bits: 0 ends the row, the high bit set
// copies that many samples, clear repeats the next sample. The row must come out whole.
bool unpackRow(
    std::span<const std::uint8_t> packed, int bytesPerSample, std::span<std::uint8_t> target)
{
    ByteReader in(packed);
    const auto next = [&]() -> unsigned { return bytesPerSample == 1 ? in.u8() : in.u16be(); };
    const auto sample = [&](unsigned value) {
        return bytesPerSample == 1 ? static_cast<std::uint8_t>(value) : reduce(value);
    };
    std::size_t out = 0;
    for (;;) {
        if (out == target.size() && in.remaining() == 0)
            break; // a full row needs no end code when its bytes end with it
        const unsigned code = next();
        if (in.failed())
            return false;
        const std::size_t count = code & 0x7F;
        if (count == 0)
            break;
        if (count > target.size() - out)
            return false;
        if (code & 0x80) {
            if (bytesPerSample == 1) {
                const auto literal = in.bytes(count);
                if (in.failed())
                    return false;
                std::memcpy(target.data() + out, literal.data(), count);
                out += count;
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    target[out++] = sample(next());
            }
        } else {
            const std::uint8_t value = sample(next());
            std::memset(target.data() + out, value, count);
            out += count;
        }
        if (in.failed())
            return false;
    }
    return out == target.size();
}

inline std::uint8_t overWhite(std::uint8_t colour, std::uint8_t alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

} // namespace

Decoded decodeSgi(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    const int magic = in.u16be();
    const int storage = in.u8();
    const int bytesPerSample = in.u8();
    const int dimension = in.u16be();
    const int xsize = in.u16be();
    const int ysize = in.u16be();
    const int zsize = in.u16be();
    in.skip(4 + 4 + 4 + 80); // sample range, unused word, name
    const std::int32_t colourMap = in.s32be();
    in.seek(headerSize);
    if (in.failed())
        return failed("truncated header");
    if (magic != sgiMagic)
        return failed("not an SGI image");
    if (storage > 1)
        return failed("unsupported storage");
    if (bytesPerSample != 1 && bytesPerSample != 2)
        return failed("unsupported depth");
    if (colourMap != 0)
        return failed("unsupported colour map");

    int height = ysize;
    int channels = zsize;
    switch (dimension) {
    case 1: // one row of one channel; the other sizes carry nothing
        height = 1;
        channels = 1;
        break;
    case 2:
        channels = 1;
        break;
    case 3:
        break;
    default:
        return failed("bad dimension");
    }
    const int width = xsize;
    if (channels < 1 || channels > 4)
        return failed("unsupported channels");
    if (width == 0 || height == 0)
        return failed("bad size");

    const auto rowCount = static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
    const auto rowBytes
        = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerSample);
    std::vector<std::uint32_t> rowStarts;
    std::vector<std::uint32_t> rowLengths;
    if (storage == 0) {
        // Verbatim rows are stored channel after channel, each channel bottom-up.
        if (static_cast<std::uint64_t>(rowCount) * rowBytes > in.remaining())
            return failed("truncated pixels");
    } else {
        // Run-length rows are found through a table of starts and one of lengths, indexed by
        // row + channel * height.
        if (static_cast<std::uint64_t>(rowCount) * 8 > in.remaining())
            return failed("truncated tables");
        rowStarts.resize(rowCount);
        rowLengths.resize(rowCount);
        for (auto &start : rowStarts)
            start = in.u32be();
        for (auto &length : rowLengths)
            length = in.u32be();
    }

    const bool colour = channels >= 3;
    const bool alpha = channels == 2 || channels == 4;
    auto image = allocate(width, height, colour ? PixelFormat::pf24bit : PixelFormat::pf8bit);
    if (!image)
        return failed("bad size");

    const auto lineWidth = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> samples(lineWidth * static_cast<std::size_t>(channels));
    for (int y = 0; y < height; ++y) {
        const int fileRow = height - 1 - y;
        for (int channel = 0; channel < channels; ++channel) {
            const auto index = static_cast<std::size_t>(fileRow)
                + static_cast<std::size_t>(channel) * static_cast<std::size_t>(height);
            const std::span<std::uint8_t> target(
                samples.data() + static_cast<std::size_t>(channel) * lineWidth, lineWidth);
            if (storage == 0) {
                const auto row = file.subspan(headerSize + index * rowBytes, rowBytes);
                if (bytesPerSample == 1) {
                    std::memcpy(target.data(), row.data(), lineWidth);
                } else {
                    for (std::size_t x = 0; x < lineWidth; ++x)
                        target[x] = reduce(static_cast<unsigned>(row[2 * x] << 8 | row[2 * x + 1]));
                }
                continue;
            }
            const std::uint64_t start = rowStarts[index];
            const std::uint64_t length = rowLengths[index];
            if (start > file.size() || length > file.size() - start)
                return failed("row past end");
            if (!unpackRow(
                    file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)),
                    bytesPerSample, target))
                return failed("bad run");
        }

        const auto row = image->Row(y);
        const std::uint8_t *first = samples.data();
        if (!colour) {
            if (alpha) {
                const std::uint8_t *opacity = first + lineWidth;
                for (std::size_t x = 0; x < lineWidth; ++x)
                    row[x] = overWhite(first[x], opacity[x]);
            } else {
                std::memcpy(row.data(), first, lineWidth);
            }
            continue;
        }
        const std::uint8_t *red = first;
        const std::uint8_t *green = first + lineWidth;
        const std::uint8_t *blue = first + 2 * lineWidth;
        std::uint8_t *pixel = row.data();
        if (alpha) {
            const std::uint8_t *opacity = first + 3 * lineWidth;
            for (std::size_t x = 0; x < lineWidth; ++x, pixel += 3) {
                pixel[0] = overWhite(blue[x], opacity[x]);
                pixel[1] = overWhite(green[x], opacity[x]);
                pixel[2] = overWhite(red[x], opacity[x]);
            }
        } else {
            for (std::size_t x = 0; x < lineWidth; ++x, pixel += 3) {
                pixel[0] = blue[x];
                pixel[1] = green[x];
                pixel[2] = red[x];
            }
        }
    }
    return {std::move(*image), {}};
}

} // namespace codecs
