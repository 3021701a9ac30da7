#pragma once

// Helpers shared by the tests of the legacy format readers: fixtures, expected images stored as
// PPM files, patching bytes, and the mutation sweep.

#include "codecs/Decoded.h"
#include "graphics/TBitmap.h"
#include "support/MutationSweep.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace legacy {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream stream(path, std::ios::binary);
    EXPECT_TRUE(stream.good()) << "cannot open " << path;
    return Bytes(std::istreambuf_iterator<char>(stream), {});
}

inline Bytes fixture(const std::string &relative)
{
    return readFile(std::filesystem::path(FIXTURE_DIR) / relative);
}

// A gzip-compressed fixture, decompressed (Photo CD files are 768 KiB as they are).
inline Bytes gunzip(const std::string &relative)
{
    const auto path = std::filesystem::path(FIXTURE_DIR) / relative;
    Bytes bytes;
    gzFile file = gzopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return bytes;
    std::uint8_t buffer[65536];
    for (int read = 0; (read = gzread(file, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + read);
    gzclose(file);
    return bytes;
}

// A folder of its own under the system's temporary folder, removed at the end.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "clipstow-legacy-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    std::filesystem::path put(const std::string &name, const Bytes &bytes) const
    {
        const auto path = m_path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// An image as 0x00RRGGBB values, row by row from the top.
struct Expected {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;
};

// Reads a binary PPM (P6) or PGM (P5) as ImageMagick and netpbm write them. 16-bit samples (a
// maximum of 65535) are rounded to 8 bits, as ImageMagick's own reduction truncates.
inline Expected parsePnm(const Bytes &bytes, const std::string &relative)
{
    std::string text(bytes.begin(), bytes.end());
    std::istringstream header(text);
    std::string magic;
    int maxValue = 0;
    Expected image;
    header >> magic >> image.width >> image.height >> maxValue;
    EXPECT_TRUE((magic == "P6" || magic == "P5") && (maxValue == 255 || maxValue == 65535))
        << relative;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const std::size_t sampleBytes = maxValue == 65535 ? 2 : 1;
    const std::size_t channels = magic == "P6" ? 3 : 1;
    const auto count
        = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    EXPECT_EQ(bytes.size(), start + count * channels * sampleBytes) << relative;
    const auto sample = [&](std::size_t index) -> TColor {
        const std::uint8_t *p = bytes.data() + start + index * sampleBytes;
        return sampleBytes == 1 ? p[0] : (static_cast<TColor>(p[0] << 8 | p[1]) + 128) / 257;
    };
    for (std::size_t i = 0; i < count && start + (i + 1) * channels * sampleBytes <= bytes.size();
         ++i) {
        const TColor red = sample(i * channels);
        const TColor green = sample(i * channels + (channels - 1) / 2);
        const TColor blue = sample(i * channels + channels - 1);
        image.pixels.push_back(red << 16 | green << 8 | blue);
    }
    return image;
}

inline Expected readPnm(const std::string &relative)
{
    return parsePnm(fixture(relative), relative);
}

// Every pixel equal to the expected one, each component within tolerance.
inline ::testing::AssertionResult samePixels(
    const TBitmap &image, const Expected &expected, int tolerance = 0)
{
    if (image.Width() != expected.width || image.Height() != expected.height)
        return ::testing::AssertionFailure()
            << "size " << image.Width() << " x " << image.Height() << ", expected "
            << expected.width << " x " << expected.height;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const TColor got = image.Pixel(x, y);
            const TColor want = expected.pixels[static_cast<std::size_t>(y * expected.width + x)];
            for (int shift : {0, 8, 16}) {
                const int difference = static_cast<int>((got >> shift) & 0xFF)
                    - static_cast<int>((want >> shift) & 0xFF);
                if (difference > tolerance || difference < -tolerance)
                    return ::testing::AssertionFailure()
                        << "pixel (" << x << ", " << y << ") is " << std::hex << got
                        << ", expected " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The bytes with the given ones written at offset.
inline Bytes patched(Bytes bytes, std::size_t offset, std::initializer_list<std::uint8_t> values)
{
    if (bytes.size() < offset + values.size())
        bytes.resize(offset + values.size());
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

inline void appendBe(Bytes &bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void appendLe(Bytes &bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Changes each byte from first to last and cuts the file at every cutStep-th length; every variant
// gives a picture or a reason, never both.
template <typename Decode>
void mutationSweep(const Bytes &bytes, Decode decode, std::size_t first = 0,
    std::size_t last = SIZE_MAX, std::size_t cutStep = 1)
{
    EXPECT_TRUE(fixtures::sweepMutations(bytes, decode, {first, last, cutStep, {}}));
}

} // namespace legacy
