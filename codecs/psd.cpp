// SPDX-License-Identifier: GPL-3.0-or-later
#include "psd.h"

#include "ByteReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

void TPSDGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePsd(bytes), "Photoshop");
}

namespace codecs {

namespace {

constexpr std::uint32_t psdSignature = 0x38425053; // "8BPS"

enum class Mode {
    Bitmap = 0,
    Grey = 1,
    Indexed = 2,
    Rgb = 3,
    Cmyk = 4,
    Multichannel = 7,
    Duotone = 8,
    Lab = 9
};

// A 16-bit sample rounded to 8 bits.
inline std::uint8_t reduce(unsigned value)
{
    return static_cast<std::uint8_t>((value + 128) / 257);
}

// Expands one PackBits row: a header byte n of 0..127 copies n + 1 bytes, -127..-1 repeats the
// next byte 1 - n times, -128 does nothing. The row must come out exactly target.size() long.
bool unpackBits(std::span<const std::uint8_t> packed, std::span<std::uint8_t> target)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (out < target.size()) {
        if (in >= packed.size())
            return false;
        const auto header = static_cast<std::int8_t>(packed[in++]);
        if (header >= 0) {
            const auto count = static_cast<std::size_t>(header) + 1;
            if (count > packed.size() - in || count > target.size() - out)
                return false;
            std::memcpy(target.data() + out, packed.data() + in, count);
            in += count;
            out += count;
        } else if (header != -128) {
            const auto count = static_cast<std::size_t>(1 - header);
            if (in >= packed.size() || count > target.size() - out)
                return false;
            std::memset(target.data() + out, packed[in++], count);
            out += count;
        }
    }
    return true;
}

inline std::uint8_t toByte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

inline double srgbGamma(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

inline double labInverse(double t)
{
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
}

// CIE L*a*b* relative to D50 (Photoshop's Lab) to sRGB, through XYZ adapted to D65 by the
// Bradford transform: L in 0..100, a and b in -128..127.
std::array<std::uint8_t, 3> labToSrgb(double lightness, double a, double b)
{
    const double fy = (lightness + 16.0) / 116.0;
    const double x = 0.9642 * labInverse(fy + a / 500.0);
    const double y = labInverse(fy);
    const double z = 0.8249 * labInverse(fy - b / 200.0);
    const double red = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double green = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double blue = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    return {toByte(srgbGamma(red)), toByte(srgbGamma(green)), toByte(srgbGamma(blue))};
}

// Where the merged image's rows are and how to read them.
struct Planes {
    std::span<const std::uint8_t> file;
    std::size_t dataStart = 0;
    std::size_t rowBytes = 0;
    int height = 0;
    bool packed = false;
    std::vector<std::uint64_t> rowStarts; // packed rows: start of each channel's row
    std::vector<std::uint16_t> rowLengths;

    // The stored bytes of one channel's row, unpacked into scratch when needed; empty when the
    // row is damaged.
    std::span<const std::uint8_t> row(int channel, int y, std::vector<std::uint8_t> &scratch) const
    {
        const auto index = static_cast<std::size_t>(channel) * static_cast<std::size_t>(height)
            + static_cast<std::size_t>(y);
        if (!packed)
            return file.subspan(dataStart + index * rowBytes, rowBytes);
        const std::uint64_t start = rowStarts[index];
        const std::size_t length = rowLengths[index];
        // Two packed bytes give at most 128, so a row too long for its packed length is damaged
        // before any room is made for it.
        if (start > file.size() || length > file.size() - start
            || rowBytes > std::size_t {length} * 64)
            return {};
        scratch.resize(rowBytes);
        if (!unpackBits(file.subspan(static_cast<std::size_t>(start), length), scratch))
            return {};
        return scratch;
    }
};

// What the file header says, with the colour channels its mode and depth call for.
struct Header {
    int channels = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    int depth = 0;
    Mode mode = Mode::Bitmap;
    int colourChannels = 0;
};

std::string_view readHeader(ByteReader &in, Header &header)
{
    const std::uint32_t signature = in.u32be();
    const int version = in.u16be();
    in.skip(6);
    header.channels = in.u16be();
    header.height = in.u32be();
    header.width = in.u32be();
    header.depth = in.u16be();
    header.mode = static_cast<Mode>(in.u16be());
    if (in.failed())
        return "truncated header";
    if (signature != psdSignature)
        return "not a Photoshop image";
    if (version != 1)
        return "unsupported version";

    const int depth = header.depth;
    int colourChannels = 0;
    switch (header.mode) {
    case Mode::Bitmap:
        colourChannels = depth == 1 ? 1 : 0;
        break;
    case Mode::Grey:
    case Mode::Duotone: // the grey levels of the ink; how the ink prints is beside the point
        colourChannels = depth == 8 || depth == 16 ? 1 : 0;
        break;
    case Mode::Indexed:
        colourChannels = depth == 8 ? 1 : 0;
        break;
    case Mode::Rgb:
    case Mode::Lab:
        colourChannels = depth == 8 || depth == 16 ? 3 : 0;
        break;
    case Mode::Cmyk:
        colourChannels = depth == 8 || depth == 16 ? 4 : 0;
        break;
    default:
        return "unsupported mode";
    }
    if (colourChannels == 0)
        return "unsupported depth";
    if (header.channels < colourChannels || header.channels > 56)
        return "bad channels";
    if (header.width == 0 || header.height == 0)
        return "bad size";
    header.colourChannels = colourChannels;
    return {};
}

// What the sections between the header and the pixels tell us.
struct Sections {
    std::span<const std::uint8_t> colourData;
    int compression = 0;
    bool mergedAlpha = false;
};

// Leaves `in` at the first byte after the compression method.
std::string_view readSections(ByteReader &in, const Header &header, Sections &sections)
{
    const std::uint32_t colourDataLength = in.u32be();
    sections.colourData = in.bytes(colourDataLength);
    in.skip(in.u32be()); // image resources
    const std::uint32_t layerSectionLength = in.u32be();
    const auto layerSection = in.bytes(layerSectionLength);
    sections.compression = in.u16be();
    if (in.failed())
        return "truncated sections";
    if (header.mode == Mode::Indexed && sections.colourData.size() < 768)
        return "missing colour table";

    // A negative layer count says the first extra channel is the transparency of the merged
    // image.
    ByteReader layers(layerSection);
    const std::uint32_t layerInfoLength = layers.u32be();
    const std::int16_t layerCount = layers.s16be();
    sections.mergedAlpha = !layers.failed() && layerInfoLength >= 2 && layerCount < 0
        && header.channels > header.colourChannels && header.mode != Mode::Bitmap
        && header.mode != Mode::Indexed;
    return {};
}

// Finds the rows of the merged image that `in` stands at; only the channels read must be there.
std::string_view locateRows(
    ByteReader &in, const Header &header, int compression, int channelsRead, Planes &planes)
{
    const std::uint32_t height = header.height;
    const std::uint32_t width = header.width;
    const int depth = header.depth;
    planes.height = static_cast<int>(std::min<std::uint32_t>(height, 0x7FFFFFFF));
    planes.rowBytes
        = depth == 1 ? (width + 7) / 8 : std::size_t {width} * static_cast<std::size_t>(depth / 8);
    const std::uint64_t rowCount
        = std::uint64_t {height} * static_cast<std::uint64_t>(header.channels);
    if (compression == 0) {
        planes.dataStart = in.position();
        if (std::uint64_t {height} * static_cast<std::uint64_t>(channelsRead) * planes.rowBytes
            > in.remaining())
            return "truncated pixels";
    } else if (compression == 1) {
        // Every row's packed length comes first, all channels' rows one after the other.
        if (rowCount * 2 > in.remaining())
            return "truncated row lengths";
        planes.packed = true;
        planes.rowLengths.resize(static_cast<std::size_t>(rowCount));
        for (auto &length : planes.rowLengths)
            length = in.u16be();
        const auto usedRows = static_cast<std::size_t>(
            std::uint64_t {height} * static_cast<std::uint64_t>(channelsRead));
        planes.rowStarts.resize(usedRows);
        std::uint64_t start = in.position();
        for (std::size_t i = 0; i < usedRows; ++i) {
            planes.rowStarts[i] = start;
            start += planes.rowLengths[i];
        }
    } else {
        return "unsupported compression";
    }
    return {};
}

void setColours(Mode mode, std::span<const std::uint8_t> colourData, TBitmap &image)
{
    if (mode == Mode::Bitmap) {
        const std::array<ColorEntry, 2> colours
            = {ColorEntry {255, 255, 255, 0}, ColorEntry {0, 0, 0, 0}};
        image.SetColorTable(colours);
    } else if (mode == Mode::Indexed) {
        std::array<ColorEntry, 256> colours;
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = {colourData[512 + i], colourData[256 + i], colourData[i], 0};
        image.SetColorTable(colours);
    }
}

// The 8-bit samples of each channel read in row y: false when a row is damaged.
class RowSamples
{
public:
    RowSamples(int channelsRead, std::size_t pixels)
        : m_pixels(pixels)
        , m_scratch(static_cast<std::size_t>(channelsRead))
        , m_reduced(static_cast<std::size_t>(channelsRead))
        , m_samples(static_cast<std::size_t>(channelsRead))
    { }
    bool read(const Planes &planes, int y, int depth)
    {
        for (std::size_t c = 0; c < m_samples.size(); ++c) {
            const auto stored = planes.row(static_cast<int>(c), y, m_scratch[c]);
            if (stored.empty())
                return false;
            if (depth == 16) {
                m_reduced[c].resize(m_pixels);
                for (std::size_t x = 0; x < m_pixels; ++x)
                    m_reduced[c][x]
                        = reduce(static_cast<unsigned>(stored[2 * x] << 8 | stored[2 * x + 1]));
                m_samples[c] = m_reduced[c].data();
            } else {
                m_samples[c] = stored.data();
            }
        }
        return true;
    }
    const std::uint8_t *operator[](std::size_t channel) const { return m_samples[channel]; }

private:
    std::size_t m_pixels;
    std::vector<std::vector<std::uint8_t>> m_scratch;
    std::vector<std::vector<std::uint8_t>> m_reduced;
    std::vector<const std::uint8_t *> m_samples;
};

// One row of samples into the image's pixels. Photoshop stores the merged image already
// blended with white where it is partly transparent; other writers leave the colour of wholly
// transparent pixels as it was, so those are made white here.
void storeRow(Mode mode, const RowSamples &samples, const std::uint8_t *alpha, std::size_t pixels,
    std::size_t rowBytes, std::span<std::uint8_t> row)
{
    switch (mode) {
    case Mode::Bitmap:
        std::memcpy(row.data(), samples[0], rowBytes);
        break;
    case Mode::Grey:
    case Mode::Duotone:
    case Mode::Indexed:
        for (std::size_t x = 0; x < pixels; ++x)
            row[x] = alpha && alpha[x] == 0 ? 255 : samples[0][x];
        break;
    case Mode::Rgb:
        for (std::size_t x = 0; x < pixels; ++x) {
            std::uint8_t *pixel = row.data() + 3 * x;
            if (alpha && alpha[x] == 0) {
                std::memset(pixel, 255, 3);
                continue;
            }
            pixel[0] = samples[2][x];
            pixel[1] = samples[1][x];
            pixel[2] = samples[0][x];
        }
        break;
    case Mode::Cmyk:
        // The samples are stored inverted (255 is no ink), so each is already the share of
        // light its ink lets through.
        for (std::size_t x = 0; x < pixels; ++x) {
            std::uint8_t *pixel = row.data() + 3 * x;
            if (alpha && alpha[x] == 0) {
                std::memset(pixel, 255, 3);
                continue;
            }
            const unsigned black = samples[3][x];
            pixel[0] = static_cast<std::uint8_t>((samples[2][x] * black + 127) / 255);
            pixel[1] = static_cast<std::uint8_t>((samples[1][x] * black + 127) / 255);
            pixel[2] = static_cast<std::uint8_t>((samples[0][x] * black + 127) / 255);
        }
        break;
    case Mode::Lab:
        for (std::size_t x = 0; x < pixels; ++x) {
            std::uint8_t *pixel = row.data() + 3 * x;
            if (alpha && alpha[x] == 0) {
                std::memset(pixel, 255, 3);
                continue;
            }
            const auto rgb = labToSrgb(
                samples[0][x] * 100.0 / 255.0, samples[1][x] - 128.0, samples[2][x] - 128.0);
            pixel[0] = rgb[2];
            pixel[1] = rgb[1];
            pixel[2] = rgb[0];
        }
        break;
    default:
        break;
    }
}

} // namespace

Decoded decodePsd(std::span<const std::uint8_t> file)
{
    ByteReader in(file);
    Header header;
    if (std::string_view error = readHeader(in, header); !error.empty())
        return failed(error);
    Sections sections;
    if (std::string_view error = readSections(in, header, sections); !error.empty())
        return failed(error);
    const int channelsRead = header.colourChannels + (sections.mergedAlpha ? 1 : 0);

    Planes planes;
    planes.file = file;
    if (std::string_view error = locateRows(in, header, sections.compression, channelsRead, planes);
        !error.empty())
        return failed(error);

    const Mode mode = header.mode;
    const PixelFormat format = mode == Mode::Bitmap ? PixelFormat::pf1bit
        : header.colourChannels == 1                ? PixelFormat::pf8bit
                                                    : PixelFormat::pf24bit;
    auto image = allocate(header.width, header.height, format);
    if (!image)
        return failed("bad size");
    setColours(mode, sections.colourData, *image);

    const auto pixels = static_cast<std::size_t>(header.width);
    RowSamples samples(channelsRead, pixels);
    for (int y = 0; y < planes.height; ++y) {
        if (!samples.read(planes, y, header.depth))
            return failed("bad row");
        const std::uint8_t *alpha = sections.mergedAlpha
            ? samples[static_cast<std::size_t>(header.colourChannels)]
            : nullptr;
        // The pixels fill the row but for its padding, which must not carry old memory into
        // saved files.
        std::ranges::fill(image->Row(y), std::uint8_t {0});
        storeRow(mode, samples, alpha, pixels, planes.rowBytes, image->Row(y));
    }
    return {std::move(*image), {}};
}

} // namespace codecs
