/*
 * Loads test fixtures from FIXTURE_DIR and turns binary PGM and PPM references into packed pixels
 * that a decoded bitmap is compared against. loadPnm reads a file through load and readFile, then
 * parsePnm. parsePnm gives a Pnm whose pixels hold width × height values, top row first.
 * samePixels compares a TBitmap with that Pnm and reports a difference as a gtest AssertionResult.
 * Damaged input is reported through gtest expectations rather than exceptions, so the test goes on
 * with whatever was read.
 */
#pragma once

#include "MutationSweep.h"
#include "codecs/Decoded.h"
#include "graphics/TBitmap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace fixtures {

inline std::vector<std::uint8_t> readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    // If the file cannot be opened, the expectation fails and the stream yields no bytes, so the
    // caller gets an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

// A file of tests/codecs/fixtures, named relative to that folder ("png/rgb8.png").
inline std::vector<std::uint8_t> load(const std::string &name)
{
    return readFile(std::filesystem::path(FIXTURE_DIR) / name);
}

// A binary PGM or PPM (P5, P6) as 0x00RRGGBB pixels, top row first. Samples of another range
// (ImageMagick keeps a 1-, 4- or 16-bit file's range) are scaled to 8 bits and rounded, as a
// decoder that reduces them does.
struct Pnm {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;
};

inline Pnm parsePnm(const std::vector<std::uint8_t> &bytes)
{
    Pnm image;
    std::size_t at = 0;
    const auto space = [&] { return std::isspace(static_cast<unsigned char>(bytes[at])) != 0; };
    // Skips whitespace and '#' comments up to the end of their line, then gathers one run of
    // non-whitespace bytes. At the end of the input it returns an empty string, and std::stoi
    // throws on that.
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
    image.width = std::stoi(token());
    image.height = std::stoi(token());
    const int maxval = std::stoi(token());
    // The last token stops on the whitespace byte, so stepping over one byte lands on the first
    // sample; any further whitespace would be read as samples.
    ++at; // the one whitespace byte before the samples
    EXPECT_TRUE(maxval > 0 && maxval <= 65535) << maxval;
    EXPECT_TRUE(magic == "P5" || magic == "P6") << magic;
    const std::size_t channels = magic == "P6" ? 3 : 1;
    // Above a maxval of 255, each sample takes two bytes, high byte first.
    const std::size_t size = maxval > 255 ? 2 : 1;
    const std::size_t count
        = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    EXPECT_EQ(bytes.size() - at, count * channels * size);
    // Too few sample bytes give an empty Pnm of size 0 × 0, so the size check in samePixels fails.
    // Extra bytes fail only the expectation above.
    if (bytes.size() - at < count * channels * size)
        return {};
    const auto sample = [&](std::size_t index) -> TColor {
        const std::uint8_t *p = bytes.data() + at + index * size;
        const TColor value = size == 1 ? p[0] : TColor {p[0]} << 8 | p[1];
        // Scales to 0..255 with rounding. With maxval 15 and a sample of 7: (7 × 255 + 7) / 15 =
        // 1792 / 15 = 119.
        return (value * 255u + static_cast<TColor>(maxval) / 2) / static_cast<TColor>(maxval);
    };
    for (std::size_t i = 0; i < count; ++i) {
        // P6 puts its three samples into red, green and blue. Grey is copied into all three bytes:
        // 0x80 × 0x010101 = 0x808080.
        image.pixels.push_back(channels == 3
                ? sample(i * 3) << 16 | sample(i * 3 + 1) << 8 | sample(i * 3 + 2)
                : sample(i) * 0x010101u);
    }
    return image;
}

inline Pnm loadPnm(const std::string &name)
{
    return parsePnm(load(name));
}

// Every pixel of the bitmap equals the reference; names the first that does not.
inline ::testing::AssertionResult samePixels(const TBitmap &bitmap, const Pnm &expected)
{
    // Returns before any pixel is looked up, so the index below never runs past the reference's
    // vector.
    if (bitmap.Width() != expected.width || bitmap.Height() != expected.height)
        return ::testing::AssertionFailure()
            << "size " << bitmap.Width() << " x " << bitmap.Height() << ", expected "
            << expected.width << " x " << expected.height;
    int mismatches = 0;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor want
                = expected
                      .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(expected.width)
                          + static_cast<std::size_t>(x)];
            const TColor got = bitmap.Pixel(x, y);
            // The post-increment counts every difference but formats a message only for the first.
            if (got != want && mismatches++ == 0) {
                char text[96];
                std::snprintf(
                    text, sizeof text, "pixel (%d, %d) is %06X, expected %06X", x, y, got, want);
                result = ::testing::AssertionFailure() << text;
            }
        }
    }
    // Adds the total to the first difference's message.
    if (mismatches)
        result << " (" << mismatches << " pixels differ)";
    return result;
}

} // namespace fixtures
