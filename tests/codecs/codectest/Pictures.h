// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Expected pictures, from another tool's decoding or written out in a test, and the one way a
// decoded bitmap is compared with them.

#include "Fixtures.h"
#include "graphics/TBitmap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace codectest {

// 0x00RRGGBB pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;

    TColor at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
            + static_cast<std::size_t>(x)];
    }
};

// A picture written out row by row, top row first.
inline Picture picture(const std::vector<std::vector<TColor>> &rows)
{
    Picture result;
    result.height = static_cast<int>(rows.size());
    result.width = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    for (const std::vector<TColor> &row : rows) {
        EXPECT_EQ(row.size(), rows.front().size()) << "rows of different lengths";
        result.pixels.insert(result.pixels.end(), row.begin(), row.end());
    }
    return result;
}

// A binary PGM or PPM (P5, P6) as ImageMagick, netpbm and Pillow write them. Samples of another
// range (ImageMagick keeps a 1-, 4- or 16-bit file's range) are scaled to 8 bits and rounded, as a
// decoder that reduces them does.
inline Picture parsePnm(const Bytes &bytes, const std::string &name)
{
    Picture image;
    std::size_t at = 0;
    const auto space = [&] { return std::isspace(static_cast<unsigned char>(bytes[at])) != 0; };
    const auto token = [&] {
        while (at < bytes.size() && (space() || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else {
                ++at;
            }
        }
        std::string text;
        while (at < bytes.size() && !space())
            text += static_cast<char>(bytes[at++]);
        return text;
    };
    const std::string magic = token();
    const std::string width = token(), height = token(), range = token();
    ++at; // the one whitespace byte before the samples
    const int maxval = std::atoi(range.c_str());
    image.width = std::atoi(width.c_str());
    image.height = std::atoi(height.c_str());
    EXPECT_TRUE(magic == "P5" || magic == "P6") << name << ": " << magic;
    EXPECT_TRUE(maxval > 0 && maxval <= 65535) << name << ": " << range;
    const std::size_t channels = magic == "P6" ? 3 : 1;
    const std::size_t size = maxval > 255 ? 2 : 1;
    const std::size_t count
        = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    EXPECT_EQ(bytes.size() - std::min(at, bytes.size()), count * channels * size) << name;
    if (maxval <= 0 || at > bytes.size() || bytes.size() - at < count * channels * size)
        return {};
    const auto sample = [&](std::size_t index) -> TColor {
        const std::uint8_t *p = bytes.data() + at + index * size;
        const TColor value = size == 1 ? p[0] : TColor {p[0]} << 8 | p[1];
        return (value * 255u + static_cast<TColor>(maxval) / 2) / static_cast<TColor>(maxval);
    };
    for (std::size_t i = 0; i < count; ++i) {
        image.pixels.push_back(channels == 3
                ? sample(i * 3) << 16 | sample(i * 3 + 1) << 8 | sample(i * 3 + 2)
                : sample(i) * 0x010101u);
    }
    return image;
}

// A fixture decoded by another tool, stored as a PGM or PPM (gzip-compressed where it is large).
inline Picture reference(const std::string &name)
{
    return parsePnm(fixture(name), name);
}

// Every pixel of the bitmap equal to the expected one, each component within tolerance (another
// tool's rounding); names the first that is not and counts them all.
inline ::testing::AssertionResult samePixels(
    const TBitmap &bitmap, const Picture &expected, int tolerance = 0)
{
    if (bitmap.Width() != expected.width || bitmap.Height() != expected.height)
        return ::testing::AssertionFailure()
            << "size " << bitmap.Width() << " x " << bitmap.Height() << ", expected "
            << expected.width << " x " << expected.height;
    int mismatches = 0;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor got = bitmap.Pixel(x, y);
            const TColor want = expected.at(x, y);
            bool close = true;
            for (const int shift : {0, 8, 16}) {
                const int a = static_cast<int>((got >> shift) & 0xFF);
                const int b = static_cast<int>((want >> shift) & 0xFF);
                close = close && std::abs(a - b) <= tolerance;
            }
            if (!close && mismatches++ == 0) {
                char text[96];
                std::snprintf(
                    text, sizeof text, "pixel (%d, %d) is %06X, expected %06X", x, y, got, want);
                result = ::testing::AssertionFailure() << text;
            }
        }
    }
    if (mismatches)
        result << " (" << mismatches << " pixels differ)";
    return result;
}

// A 32-bit bitmap whose fourth bytes are all 0: they carry no colour.
inline ::testing::AssertionResult fourthBytesZero(const TBitmap &bitmap)
{
    if (bitmap.GetPixelFormat() != PixelFormat::pf32bit)
        return ::testing::AssertionFailure() << "not 32 bits";
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            if (bitmap.ScanLine(y)[x * 4 + 3] != 0)
                return ::testing::AssertionFailure()
                    << "fourth byte of (" << x << ", " << y << ") is "
                    << int {bitmap.ScanLine(y)[x * 4 + 3]};
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace codectest
