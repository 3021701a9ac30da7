// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmpwriter.h"

#include "graphics/Errors.h"

#include <array>
#include <cstring>
#include <vector>

namespace codecs {

namespace {

void put16(std::uint8_t *at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t *at, std::uint32_t value)
{
    put16(at, value & 0xFFFFu);
    put16(at + 2, value >> 16);
}

} // namespace

void encodeBmp(const TBitmap &bitmap, const graphics::ByteSink &sink)
{
    if (bitmap.Empty())
        throw EFCreateError("Cannot save an empty image");
    const PixelFormat format = bitmap.GetPixelFormat();
    const int bits = BitsPerPixel(format);
    const auto colours = bitmap.ColorTable();
    const std::uint32_t tableBytes = IsIndexed(format) ? (1u << bits) * 4u : 0u;
    const auto rowBytes = static_cast<std::uint32_t>(bitmap.RowBytes());
    const auto height = static_cast<std::uint32_t>(bitmap.Height());
    const std::uint32_t offset = 14 + 40 + tableBytes;
    // A bitmap holds at most 2 GiB of pixels, so the sizes fit the 32-bit fields.
    const std::uint32_t imageBytes = rowBytes * height;

    std::array<std::uint8_t, 54> header {};
    header[0] = 'B';
    header[1] = 'M';
    put32(&header[2], offset + imageBytes);
    put32(&header[10], offset);
    put32(&header[14], 40);
    put32(&header[18], static_cast<std::uint32_t>(bitmap.Width()));
    put32(&header[22], height); // positive: bottom row first
    put16(&header[26], 1);      // planes
    put16(&header[28], static_cast<std::uint32_t>(bits));
    put32(&header[30], 0); // BI_RGB, no compression
    put32(&header[34], imageBytes);
    // Pixels per metre (38, 42), colours used (46) and important (50) stay 0.
    sink(header.data(), header.size());

    if (IsIndexed(format)) {
        std::vector<std::uint8_t> table(tableBytes, 0);
        for (std::size_t i = 0; i < colours.size() && i * 4 < table.size(); ++i) {
            table[i * 4] = colours[i].blue;
            table[i * 4 + 1] = colours[i].green;
            table[i * 4 + 2] = colours[i].red;
        }
        sink(table.data(), table.size());
    }

    // Rows are held padded to 4 bytes as in the file; the padding and the unused bits of a last
    // partial byte are written as zeros, whatever the bitmap holds there.
    const std::size_t usedBits
        = static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bits);
    const std::size_t usedBytes = (usedBits + 7) / 8;
    const auto lastByteMask
        = static_cast<std::uint8_t>(usedBits % 8 ? 0xFFu << (8 - usedBits % 8) : 0xFFu);
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = bitmap.Height() - 1; y >= 0; --y) {
        std::memcpy(row.data(), bitmap.ScanLine(y), usedBytes);
        row[usedBytes - 1] &= lastByteMask;
        std::memset(row.data() + usedBytes, 0, rowBytes - usedBytes);
        sink(row.data(), row.size());
    }
}

bool SaveBitmapToFile(const TBitmap &bitmap, const std::filesystem::path &path, graphics::Replace replace)
{
    return graphics::WriteFileAtomically(
        path, [&bitmap](const graphics::ByteSink &sink) { encodeBmp(bitmap, sink); }, replace);
}

} // namespace codecs
