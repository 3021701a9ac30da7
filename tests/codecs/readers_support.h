#pragma once

// Shared helpers of the reader tests: fixtures, reference images decoded by other tools, and the
// mutation sweep.

#include "codecs/Decoded.h"
#include "graphics/TBitmap.h"
#include "support/MutationSweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace readers {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fixture(const std::string &name)
{
    std::ifstream file(std::string(FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A picture as another tool decoded it, stored as a binary PPM with a maximum of 255 and no
// comments (what ImageMagick, netpbm and Pillow write).
struct Reference {
    int width = 0;
    int height = 0;
    Bytes rgb;
    TColor at(int x, int y) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
                                  + static_cast<std::size_t>(x))
            * 3;
        return TColor {rgb[i]} << 16 | TColor {rgb[i + 1]} << 8 | rgb[i + 2];
    }
};

inline Reference reference(const std::string &name)
{
    const Bytes bytes = fixture(name);
    std::string text(bytes.begin(), bytes.end());
    std::istringstream header(text);
    std::string magic;
    int maxval = 0;
    Reference result;
    header >> magic >> result.width >> result.height >> maxval;
    EXPECT_EQ(magic, "P6") << name;
    EXPECT_EQ(maxval, 255) << name;
    const auto size
        = static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height) * 3;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    EXPECT_EQ(bytes.size(), start + size) << name;
    if (bytes.size() == start + size)
        result.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return result;
}

// Every pixel as the reference has it; tolerance allows another tool's rounding.
inline void expectPixels(const TBitmap &image, const Reference &expected, int tolerance = 0)
{
    ASSERT_EQ(image.Width(), expected.width);
    ASSERT_EQ(image.Height(), expected.height);
    ASSERT_FALSE(expected.rgb.empty());
    int wrong = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const TColor got = image.Pixel(x, y);
            const TColor want = expected.at(x, y);
            bool close = true;
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((got >> shift) & 0xFF);
                const int b = static_cast<int>((want >> shift) & 0xFF);
                close = close && std::abs(a - b) <= tolerance;
            }
            if (!close && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", expected " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The fourth byte of a 32-bit image carries no colour and must be 0.
inline void expectFourthBytesZero(const TBitmap &image)
{
    ASSERT_EQ(image.GetPixelFormat(), PixelFormat::pf32bit);
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x)
            ASSERT_EQ(image.ScanLine(y)[x * 4 + 3], 0) << x << ", " << y;
    }
}

// Every changed or cut variant of the file gives a picture or a reason, never both.
template <typename Decode>
void mutationSweep(const Bytes &original, Decode decode)
{
    EXPECT_TRUE(fixtures::sweepMutations(original, decode));
}

inline void putU16(Bytes &bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putU32(Bytes &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace readers
