#include "codecs/pcd.h"
#include "legacy_support.h"

#include <cmath>

using legacy::Bytes;

namespace {

constexpr std::size_t orientationOffset = 0x0E02;
constexpr std::size_t baseImageEnd = 0x30000 + 768 * 512 * 3 / 2;

// ImageMagick's decoding brought to the display conversion used here. ImageMagick maps PhotoYCC's
// whole extended range (up to 346, 1.3584 times reference white) onto 0..255, so reference
// white shows as 189; Kodak's display conversion shows it as 255 and clips what is brighter.
legacy::Expected expectedPpm(const std::string &relative)
{
    legacy::Expected expected = legacy::parsePnm(legacy::gunzip(relative), relative);
    for (TColor &pixel : expected.pixels) {
        TColor scaled = 0;
        for (int shift : {0, 8, 16}) {
            const double component
                = std::round(static_cast<double>((pixel >> shift) & 0xFF) * 1.3584);
            scaled |= static_cast<TColor>(std::min(component, 255.0)) << shift;
        }
        pixel = scaled;
    }
    return expected;
}

// Peak signal to noise ratio over all components, in decibels.
double psnr(const TBitmap &image, const legacy::Expected &expected)
{
    EXPECT_EQ(image.Width(), expected.width);
    EXPECT_EQ(image.Height(), expected.height);
    double squares = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const TColor got = image.Pixel(x, y);
            const TColor want = expected.pixels[static_cast<std::size_t>(y * expected.width + x)];
            for (int shift : {0, 8, 16}) {
                const double difference = static_cast<double>((got >> shift) & 0xFF)
                    - static_cast<double>((want >> shift) & 0xFF);
                squares += difference * difference;
            }
        }
    }
    const double mean = squares / (3.0 * expected.width * expected.height);
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

Bytes turned(Bytes bytes, int orientation)
{
    bytes[orientationOffset]
        = static_cast<std::uint8_t>((bytes[orientationOffset] & ~3) | orientation);
    return bytes;
}

} // namespace

TEST(Pcd, DecodesTheBaseImageCloseToImageMagick)
{
    // ImageMagick upsamples the chroma planes its own way and converts through its own tables,
    // so the two decodings agree closely, not exactly.
    const Bytes pcd = legacy::gunzip("pcd/blocks.pcd.gz");
    const auto decoded = codecs::decodePcd(pcd);
    ASSERT_EQ(decoded.failure, "");
    EXPECT_EQ(decoded.image.GetPixelFormat(), PixelFormat::pf24bit);
    EXPECT_GT(psnr(decoded.image, expectedPpm("pcd/expected/blocks.ppm.gz")), 45.0);

    const auto sideways = codecs::decodePcd(turned(pcd, 1));
    ASSERT_EQ(sideways.failure, "");
    EXPECT_GT(psnr(sideways.image, expectedPpm("pcd/expected/blocks-turned.ppm.gz")), 45.0);
}

TEST(Pcd, TurnsTheImageUprightAsItsOrientationSays)
{
    // 1: a quarter turn counter-clockwise (as ImageMagick does), 2: a half turn, 3: a quarter
    // turn clockwise; (x, y) of the stored 768 × 512 image lands at the places below.
    const Bytes pcd = legacy::gunzip("pcd/blocks.pcd.gz");
    const TBitmap stored = codecs::decodePcd(pcd).image;
    ASSERT_EQ(stored.Width(), 768);
    const TBitmap once = codecs::decodePcd(turned(pcd, 1)).image;
    const TBitmap twice = codecs::decodePcd(turned(pcd, 2)).image;
    const TBitmap thrice = codecs::decodePcd(turned(pcd, 3)).image;
    ASSERT_EQ(once.Width(), 512);
    ASSERT_EQ(once.Height(), 768);
    ASSERT_EQ(twice.Width(), 768);
    ASSERT_EQ(thrice.Width(), 512);
    for (int y = 0; y < 512; y += 7) {
        for (int x = 0; x < 768; x += 5) {
            const TColor pixel = stored.Pixel(x, y);
            ASSERT_EQ(once.Pixel(y, 767 - x), pixel) << x << ", " << y;
            ASSERT_EQ(twice.Pixel(767 - x, 511 - y), pixel) << x << ", " << y;
            ASSERT_EQ(thrice.Pixel(511 - y, x), pixel) << x << ", " << y;
        }
    }
}

TEST(Pcd, RefusesFilesWithoutTheBaseImage)
{
    const Bytes pcd = legacy::gunzip("pcd/blocks.pcd.gz");
    ASSERT_EQ(pcd.size(), baseImageEnd);
    const std::pair<Bytes, std::string_view> cases[] = {
        {Bytes(), "truncated image"},
        {Bytes(pcd.begin(), pcd.end() - 1), "truncated image"},
        {Bytes(pcd.begin(), pcd.begin() + 0x30000), "truncated image"},
        {legacy::patched(pcd, 0x800, {'P', 'C', 'D', '_', 'O', 'P', 'A'}), "not a Photo CD image"},
    };
    for (const auto &[bytes, failure] : cases) {
        SCOPED_TRACE(failure);
        EXPECT_EQ(codecs::decodePcd(bytes).failure, failure);
    }
}

TEST(Pcd, MutatedHeadersNeverCrash)
{
    // Only the signature and the orientation steer the decoder; the planes' bytes are colours.
    // Every length short of the base image's end is refused by one comparison, so the cuts are
    // spread out (the file is 768 KiB).
    const Bytes pcd = legacy::gunzip("pcd/blocks.pcd.gz");
    legacy::mutationSweep(pcd, codecs::decodePcd, 0x800, 0x807, 4099);
    legacy::mutationSweep(pcd, codecs::decodePcd, orientationOffset, orientationOffset, 4099);
}
