// SPDX-License-Identifier: GPL-3.0-or-later
#include "pcd.h"

#include "ByteReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

void TPCDGraphic::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    static_cast<TBitmap &>(*this) = codecs::takeImage(codecs::decodePcd(bytes), "Photo CD");
}

namespace codecs {

namespace {

constexpr std::size_t signatureOffset = 0x800;
constexpr std::size_t orientationOffset = 0x0E02;
constexpr std::size_t baseImageOffset = 0x30000;
constexpr int baseWidth = 768;
constexpr int baseHeight = 512;
constexpr std::size_t baseImageBytes = pcdPlanesBytes(baseWidth, baseHeight);

// PhotoYCC to RGB for display in Kodak's published form, in 1/1024 steps:
//   L = 1.3584 Y,  C1' = 2.2179 (C1 - 156),  C2' = 1.8215 (C2 - 137)
//   R = L + C2',  G = L - 0.194 C1' - 0.509 C2',  B = L + C1'
// clipped to 0..255. Reference white (luma 189) comes out at 255; PhotoYCC keeps highlights up
// to 346, which are clipped rather than scaling the whole image down to make room for them.
struct YccTables {
    std::array<int, 256> luma {}, blue {}, red {}, greenFromC1 {}, greenFromC2 {};

    YccTables()
    {
        for (int i = 0; i < 256; ++i) {
            const double c1 = 2.2179 * (i - 156);
            const double c2 = 1.8215 * (i - 137);
            luma[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(1.3584 * i * 1024));
            blue[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(c1 * 1024));
            red[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(c2 * 1024));
            greenFromC1[static_cast<std::size_t>(i)]
                = static_cast<int>(std::lround(-0.194 * c1 * 1024));
            greenFromC2[static_cast<std::size_t>(i)]
                = static_cast<int>(std::lround(-0.509 * c2 * 1024));
        }
    }
};

inline std::uint8_t clip(int scaled)
{
    return static_cast<std::uint8_t>(std::clamp((scaled + 512) >> 10, 0, 255));
}

// One chroma row doubled in width: even pixels take their own sample, odd ones the mean of
// their two neighbours.
void widenChroma(const std::uint8_t *source, std::uint8_t *target, int chromaWidth)
{
    for (int x = 0; x < chromaWidth; ++x) {
        const int here = source[x];
        const int next = x + 1 < chromaWidth ? source[x + 1] : here;
        target[2 * x] = static_cast<std::uint8_t>(here);
        target[2 * x + 1] = static_cast<std::uint8_t>((here + next + 1) / 2);
    }
}

} // namespace

// Reads the base image (768 × 512) of a Photo CD image pack and turns it upright as its
// orientation field says.
Decoded decodePcd(std::span<const std::uint8_t> file)
{
    if (file.size() < baseImageOffset + baseImageBytes)
        return failed("truncated image");
    if (std::memcmp(file.data() + signatureOffset, "PCD_IPI", 7) != 0)
        return failed("not a Photo CD image");
    // The quarter turns counter-clockwise that make the stored image upright.
    const int turns = file[orientationOffset] & 3;
    return decodePcdPlanes(
        file.subspan(baseImageOffset, baseImageBytes), baseWidth, baseHeight, turns);
}

Decoded decodePcdPlanes(std::span<const std::uint8_t> planes, int width, int height, int turns)
{
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || turns < 0 || turns > 3)
        return failed("bad size");
    const std::size_t rowPairBytes = pcdPlanesBytes(width, 2);
    if (planes.size() < pcdPlanesBytes(width, height))
        return failed("truncated image");
    const bool sideways = turns % 2 == 1;
    auto image
        = allocate(sideways ? height : width, sideways ? width : height, PixelFormat::pf24bit);
    if (!image)
        return failed("bad size");

    static const YccTables tables;
    const int chromaWidth = width / 2;
    const auto samples = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> c1Here(samples), c1Next(samples), c2Here(samples), c2Next(samples),
        c1Between(samples), c2Between(samples);
    const std::ptrdiff_t rowStride = image->RowBytes();
    std::uint8_t *origin = image->Row(0).data();

    for (int pair = 0; pair < height / 2; ++pair) {
        const std::uint8_t *stored = planes.data() + static_cast<std::size_t>(pair) * rowPairBytes;
        const std::uint8_t *nextStored = pair + 1 < height / 2 ? stored + rowPairBytes : stored;
        widenChroma(stored + 2 * width, c1Here.data(), chromaWidth);
        widenChroma(stored + 2 * width + chromaWidth, c2Here.data(), chromaWidth);
        widenChroma(nextStored + 2 * width, c1Next.data(), chromaWidth);
        widenChroma(nextStored + 2 * width + chromaWidth, c2Next.data(), chromaWidth);
        for (std::size_t x = 0; x < samples; ++x) {
            c1Between[x] = static_cast<std::uint8_t>((c1Here[x] + c1Next[x] + 1) / 2);
            c2Between[x] = static_cast<std::uint8_t>((c2Here[x] + c2Next[x] + 1) / 2);
        }

        for (int half = 0; half < 2; ++half) {
            const int y = 2 * pair + half;
            const std::uint8_t *luma = stored + static_cast<std::size_t>(half) * samples;
            const std::uint8_t *c1 = half == 0 ? c1Here.data() : c1Between.data();
            const std::uint8_t *c2 = half == 0 ? c2Here.data() : c2Between.data();
            // Where (x, y) of the stored image lands, and the step to its right-hand neighbour.
            std::ptrdiff_t target = 0;
            std::ptrdiff_t step = 3;
            switch (turns) {
            case 0:
                target = y * rowStride;
                step = 3;
                break;
            case 1: // (x, y) -> (y, W - 1 - x)
                target = (width - 1) * rowStride + 3 * y;
                step = -rowStride;
                break;
            case 2: // (x, y) -> (W - 1 - x, H - 1 - y)
                target = (height - 1 - y) * rowStride + 3 * (width - 1);
                step = -3;
                break;
            default: // (x, y) -> (H - 1 - y, x)
                target = 3 * (height - 1 - y);
                step = rowStride;
                break;
            }
            for (std::size_t x = 0; x < samples; ++x, target += step) {
                const int lightness = tables.luma[luma[x]];
                std::uint8_t *pixel = origin + target;
                pixel[0] = clip(lightness + tables.blue[c1[x]]);
                pixel[1] = clip(lightness + tables.greenFromC1[c1[x]] + tables.greenFromC2[c2[x]]);
                pixel[2] = clip(lightness + tables.red[c2[x]]);
            }
        }
    }
    return {std::move(*image), {}};
}

} // namespace codecs
