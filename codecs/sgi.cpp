// SPDX-License-Identifier: GPL-3.0-or-later
#include "sgi.h"

#include "ByteReader.h"

#include <algorithm>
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

// What the header says, with the dimension resolved into a height and a channel count.
struct Header {
    int storage = 0; // 0 verbatim, 1 run-length
    int bytesPerSample = 1;
    int width = 0;
    int height = 0;
    int channels = 0;
};

// Leaves `in` at the first byte after the header.
std::string_view readHeader(ByteReader &in, Header &header)
{
    const int magic = in.u16be();
    header.storage = in.u8();
    header.bytesPerSample = in.u8();
    const int dimension = in.u16be();
    const int xsize = in.u16be();
    const int ysize = in.u16be();
    const int zsize = in.u16be();
    in.skip(4 + 4 + 4 + 80); // sample range, unused word, name
    const std::int32_t colourMap = in.s32be();
    in.seek(headerSize);
    if (in.failed())
        return "truncated header";
    if (magic != sgiMagic)
        return "not an SGI image";
    if (header.storage > 1)
        return "unsupported storage";
    if (header.bytesPerSample != 1 && header.bytesPerSample != 2)
        return "unsupported depth";
    if (colourMap != 0)
        return "unsupported colour map";

    header.height = ysize;
    header.channels = zsize;
    switch (dimension) {
    case 1: // one row of one channel; the other sizes carry nothing
        header.height = 1;
        header.channels = 1;
        break;
    case 2:
        header.channels = 1;
        break;
    case 3:
        break;
    default:
        return "bad dimension";
    }
    header.width = xsize;
    if (header.channels < 1 || header.channels > 4)
        return "unsupported channels";
    if (header.width == 0 || header.height == 0)
        return "bad size";
    return {};
}

// Where each channel's rows are: verbatim rows follow the header, run-length rows are found
// through a table of starts and one of lengths, indexed by row + channel * height.
struct Rows {
    std::span<const std::uint8_t> file;
    std::size_t rowBytes = 0;
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> lengths;
};

// Checks that the verbatim rows are all there, or reads the tables of run-length rows.
std::string_view locateRows(ByteReader &in, const Header &header, Rows &rows)
{
    const auto rowCount
        = static_cast<std::size_t>(header.height) * static_cast<std::size_t>(header.channels);
    rows.rowBytes
        = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.bytesPerSample);
    if (header.storage == 0) {
        // Verbatim rows are stored channel after channel, each channel bottom-up.
        if (static_cast<std::uint64_t>(rowCount) * rows.rowBytes > in.remaining())
            return "truncated pixels";
        return {};
    }
    if (static_cast<std::uint64_t>(rowCount) * 8 > in.remaining())
        return "truncated tables";
    rows.starts.resize(rowCount);
    rows.lengths.resize(rowCount);
    for (auto &start : rows.starts)
        start = in.u32be();
    for (auto &length : rows.lengths)
        length = in.u32be();
    return {};
}

// The 8-bit samples of one channel's row `index` into target.
std::string_view readChannelRow(
    const Header &header, const Rows &rows, std::size_t index, std::span<std::uint8_t> target)
{
    const std::span<const std::uint8_t> file = rows.file;
    if (header.storage == 0) {
        const auto row = file.subspan(headerSize + index * rows.rowBytes, rows.rowBytes);
        if (header.bytesPerSample == 1) {
            std::memcpy(target.data(), row.data(), target.size());
        } else {
            for (std::size_t x = 0; x < target.size(); ++x)
                target[x] = reduce(static_cast<unsigned>(row[2 * x] << 8 | row[2 * x + 1]));
        }
        return {};
    }
    const std::uint64_t start = rows.starts[index];
    const std::uint64_t length = rows.lengths[index];
    if (start > file.size() || length > file.size() - start)
        return "row past end";
    if (!unpackRow(file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)),
            header.bytesPerSample, target))
        return "bad run";
    return {};
}

// The channels of one row, each lineWidth samples after the last, into the image's pixels; an
// alpha channel blends them over white.
void storeRow(
    const std::uint8_t *first, std::size_t lineWidth, int channels, std::span<std::uint8_t> row)
{
    const bool colour = channels >= 3;
    const bool alpha = channels == 2 || channels == 4;
    if (!colour) {
        if (alpha) {
            const std::uint8_t *opacity = first + lineWidth;
            for (std::size_t x = 0; x < lineWidth; ++x)
                row[x] = overWhite(first[x], opacity[x]);
        } else {
            std::memcpy(row.data(), first, lineWidth);
        }
        return;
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

} // namespace

Decoded decodeSgi(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    Header header;
    if (std::string_view error = readHeader(in, header); !error.empty())
        return failed(error);
    Rows rows;
    rows.file = file;
    if (std::string_view error = locateRows(in, header, rows); !error.empty())
        return failed(error);

    const int height = header.height;
    const int channels = header.channels;
    const bool colour = channels >= 3;
    auto image
        = allocate(header.width, height, colour ? PixelFormat::pf24bit : PixelFormat::pf8bit);
    if (!image)
        return failed("bad size");

    const auto lineWidth = static_cast<std::size_t>(header.width);
    std::vector<std::uint8_t> samples(lineWidth * static_cast<std::size_t>(channels));
    for (int y = 0; y < height; ++y) {
        const int fileRow = height - 1 - y;
        for (int channel = 0; channel < channels; ++channel) {
            const auto index = static_cast<std::size_t>(fileRow)
                + static_cast<std::size_t>(channel) * static_cast<std::size_t>(height);
            const std::span<std::uint8_t> target(
                samples.data() + static_cast<std::size_t>(channel) * lineWidth, lineWidth);
            if (std::string_view error = readChannelRow(header, rows, index, target);
                !error.empty())
                return failed(error);
        }
        // The pixels fill the row but for its padding, which must not carry old memory into
        // saved files.
        std::ranges::fill(image->Row(y), std::uint8_t {0});
        storeRow(samples.data(), lineWidth, channels, image->Row(y));
    }
    return {std::move(*image), {}};
}

} // namespace codecs
