// SPDX-License-Identifier: GPL-3.0-or-later
#include "pngwriter.h"

#include "graphics/Errors.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

// The encoder writes straight into the sink that WriteFileAtomically hands it; the return value
// and what Replace does come from that function.
bool TPNGObject::SaveToFile(const std::filesystem::path &path, graphics::Replace replace) const
{
    return graphics::WriteFileAtomically(
        path, [this](const graphics::ByteSink &sink) { codecs::encodePng(m_image, sink); }, replace);
}

namespace codecs {

namespace {

// IDAT chunks carry 65535 bytes of the stream each; the last carries the rest.
constexpr std::size_t idatBytes = 65535;

// PNG stores lengths, sizes and checksums most significant byte first: 0x01020304 becomes 01 02 03
// 04.
void putBigEndian(std::uint8_t *at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// A chunk is its length, its four-letter type, its data, then a CRC over type and data but not the
// length; type must hold at least four characters.
void writeChunk(const graphics::ByteSink &sink, std::string_view type, const std::uint8_t *data,
    std::size_t size)
{
    std::array<std::uint8_t, 8> head {};
    putBigEndian(head.data(), static_cast<std::uint32_t>(size));
    std::memcpy(head.data() + 4, type.data(), 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    // IEND passes a null pointer with size 0, so the CRC and the sink are never given its data.
    if (size)
        crc = crc32_z(crc, data, size);
    std::array<std::uint8_t, 4> tail {};
    putBigEndian(tail.data(), static_cast<std::uint32_t>(crc));
    sink(head.data(), head.size());
    if (size)
        sink(data, size);
    sink(tail.data(), tail.size());
}

// Deflates at level 7 with a 32 KiB window, memory level 8 and the default strategy, and sends
// the stream out in IDAT chunks through one reused buffer.
class IdatStream
{
public:
    // Window bits 15 give a zlib header declaring a 32 KiB window, the largest, which the direct
    // reader's window check in inflateExactly accepts.
    explicit IdatStream(const graphics::ByteSink &sink)
        : m_sink(sink)
        , m_buffer(idatBytes)
    {
        if (deflateInit2(&m_stream, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EOutOfResources("Not enough memory to write a PNG image");
        m_stream.next_out = m_buffer.data();
        m_stream.avail_out = static_cast<uInt>(m_buffer.size());
    }
    // Copies are deleted because the z_stream holds deflate state that deflateEnd frees once; a
    // copy would free it twice.
    ~IdatStream() { deflateEnd(&m_stream); }
    IdatStream(const IdatStream &) = delete;
    IdatStream &operator=(const IdatStream &) = delete;

    void write(const std::uint8_t *data, std::size_t size)
    {
        m_stream.next_in = const_cast<Bytef *>(data); // zlib does not write through it
        m_stream.avail_in = static_cast<uInt>(size);
        // Whenever the buffer fills it goes out as one IDAT chunk and is reset, so deflate always
        // has room and the loop ends once all input is taken.
        while (m_stream.avail_in > 0) {
            deflate(&m_stream, Z_NO_FLUSH);
            if (m_stream.avail_out == 0)
                emit();
        }
    }

    void finish()
    {
        m_stream.avail_in = 0;
        for (;;) {
            // Z_FINISH is repeated until Z_STREAM_END; a full buffer is sent between calls, so
            // Z_OK or Z_BUF_ERROR only mean more output is pending.
            const int result = deflate(&m_stream, Z_FINISH);
            if (m_stream.avail_out == 0)
                emit();
            if (result == Z_STREAM_END)
                break;
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw EOutOfResources("PNG compression failed");
        }
        // The rest becomes a shorter last IDAT; when the stream ended exactly on a full buffer,
        // emit already sent it, rest is 0 and no empty chunk is written.
        const std::size_t rest = m_buffer.size() - m_stream.avail_out;
        if (rest > 0)
            writeChunk(m_sink, "IDAT", m_buffer.data(), rest);
    }

private:
    void emit()
    {
        writeChunk(m_sink, "IDAT", m_buffer.data(), m_buffer.size());
        m_stream.next_out = m_buffer.data();
        m_stream.avail_out = static_cast<uInt>(m_buffer.size());
    }

    // Held by reference: the sink must outlive the stream.
    const graphics::ByteSink &m_sink;
    std::vector<std::uint8_t> m_buffer;
    z_stream m_stream {};
};

// One true-colour row as RGB with the Sub filter: each byte less the same byte of the pixel to
// its left.
void filterTrueColourRow(const std::uint8_t *source, int step, int width, std::uint8_t *target)
{
    // The pixel left of the first is taken as zero, as the Sub filter requires. The source is
    // blue, green, red; red values 10 then 13 give 10 then 3, and 5 then 2 wraps to 253.
    std::uint8_t red = 0, green = 0, blue = 0;
    for (int x = 0; x < width; ++x, source += step, target += 3) {
        target[0] = static_cast<std::uint8_t>(source[2] - red);
        target[1] = static_cast<std::uint8_t>(source[1] - green);
        target[2] = static_cast<std::uint8_t>(source[0] - blue);
        red = source[2];
        green = source[1];
        blue = source[0];
    }
}

// One indexed row with the Sub filter over whole bytes; unused bits of a last partial byte are 0.
void filterIndexedRow(
    const std::uint8_t *source, std::size_t bytes, std::uint8_t lastByteMask, std::uint8_t *target)
{
    // Indexed rows use a one-byte left neighbour, so a byte minus the byte before it also serves
    // depths under 8.
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint8_t value
            = i + 1 == bytes ? static_cast<std::uint8_t>(source[i] & lastByteMask) : source[i];
        target[i] = static_cast<std::uint8_t>(value - previous);
        previous = value;
    }
}

} // namespace

void encodePng(const TBitmap &bitmap, const graphics::ByteSink &sink)
{
    // Refused before any byte reaches the sink.
    if (bitmap.Empty())
        throw EFCreateError("Cannot save an empty image");
    const PixelFormat format = bitmap.GetPixelFormat();
    const bool indexed = IsIndexed(format);
    // True-colour rows are always written as 8-bit RGB, whether the bitmap holds 3 or 4 bytes a
    // pixel.
    const int depth = indexed ? BitsPerPixel(format) : 8;
    const int width = bitmap.Width();
    const int height = bitmap.Height();

    static constexpr std::array<std::uint8_t, 8> signature
        = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink(signature.data(), signature.size());

    std::array<std::uint8_t, 13> header {};
    putBigEndian(&header[0], static_cast<std::uint32_t>(width));
    putBigEndian(&header[4], static_cast<std::uint32_t>(height));
    header[8] = static_cast<std::uint8_t>(depth);
    header[9] = indexed ? 3 : 2; // indexed or truecolour; compression, filter, interlace all 0
    writeChunk(sink, "IHDR", header.data(), header.size());

    const std::optional<TColor> transparent = bitmap.TransparentColor;
    // TColor is read with red in bits 16 to 23 and blue in the low byte: 0x00FF8000 gives red 255,
    // green 128, blue 0.
    const auto red = [](TColor colour) { return static_cast<std::uint8_t>(colour >> 16); };
    const auto green = [](TColor colour) { return static_cast<std::uint8_t>(colour >> 8); };
    const auto blue = [](TColor colour) { return static_cast<std::uint8_t>(colour); };
    if (indexed) {
        const auto colours = bitmap.ColorTable();
        // The palette always has 2^depth entries, 48 bytes at depth 4; entries past the colour
        // table stay black.
        const std::size_t entries = std::size_t {1} << depth;
        std::vector<std::uint8_t> palette(entries * 3, 0);
        for (std::size_t i = 0; i < entries && i < colours.size(); ++i) {
            palette[i * 3] = colours[i].red;
            palette[i * 3 + 1] = colours[i].green;
            palette[i * 3 + 2] = colours[i].blue;
        }
        writeChunk(sink, "PLTE", palette.data(), palette.size());
        if (transparent) {
            // Opaque entries up to the first one of the transparent colour, which is clear; when no
            // entry has that colour nothing is transparent and no tRNS is written.
            for (std::size_t i = 0; i < entries; ++i) {
                if (palette[i * 3] == red(*transparent) && palette[i * 3 + 1] == green(*transparent)
                    && palette[i * 3 + 2] == blue(*transparent)) {
                    // Entries after the transparent one are left out, so they count as opaque; a
                    // match at entry 3 writes 255, 255, 255, 0.
                    std::vector<std::uint8_t> alpha(i + 1, 255);
                    alpha[i] = 0;
                    writeChunk(sink, "tRNS", alpha.data(), alpha.size());
                    break;
                }
            }
        }
    } else if (transparent) {
        // True-colour tRNS holds three 16-bit samples; the high bytes are 0 as the samples are
        // 8-bit.
        const std::array<std::uint8_t, 6> samples
            = {0, red(*transparent), 0, green(*transparent), 0, blue(*transparent)};
        writeChunk(sink, "tRNS", samples.data(), samples.size());
    }

    const std::size_t usedBits
        = static_cast<std::size_t>(width) * static_cast<std::size_t>(indexed ? depth : 24);
    const std::size_t rowBytes = (usedBits + 7) / 8;
    // Bits past the last pixel are masked off: width 5 at depth 1 uses 5 bits, one byte, mask
    // 0xF8; whole bytes give 0xFF.
    const auto lastByteMask
        = static_cast<std::uint8_t>(usedBits % 8 ? 0xFFu << (8 - usedBits % 8) : 0xFFu);
    std::vector<std::uint8_t> filtered(rowBytes + 1);
    filtered[0] = 1; // Sub
    IdatStream stream(sink);
    // A 32-bit bitmap's fourth byte is stepped over; other true-colour rows are read as 3 bytes a
    // pixel.
    const int step = format == PixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        if (indexed)
            filterIndexedRow(bitmap.ScanLine(y), rowBytes, lastByteMask, filtered.data() + 1);
        else
            filterTrueColourRow(bitmap.ScanLine(y), step, width, filtered.data() + 1);
        // Every row, filter byte first, goes into the one zlib stream; finish must come before
        // IEND to flush its last IDAT.
        stream.write(filtered.data(), filtered.size());
    }
    stream.finish();
    writeChunk(sink, "IEND", nullptr, 0);
}

} // namespace codecs
