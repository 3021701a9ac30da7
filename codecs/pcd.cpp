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
constexpr int chromaWidth = baseWidth / 2;
// Each pair of image rows is stored as its two luma rows, then one row of each chroma plane.
constexpr std::size_t rowPairBytes = 2 * baseWidth + 2 * chromaWidth;
constexpr std::size_t baseImageBytes = rowPairBytes * (baseHeight / 2);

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
void widenChroma(const std::uint8_t *source, std::uint8_t *target)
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
    const bool sideways = turns % 2 == 1;
    auto image = allocate(
        sideways ? baseHeight : baseWidth, sideways ? baseWidth : baseHeight, PixelFormat::pf24bit);
    if (!image)
        return failed("bad size");

    static const YccTables tables;
    const std::uint8_t *base = file.data() + baseImageOffset;
    std::vector<std::uint8_t> c1Here(baseWidth), c1Next(baseWidth), c2Here(baseWidth),
        c2Next(baseWidth);
    std::array<std::uint8_t, baseWidth> c1Between {}, c2Between {};
    const std::ptrdiff_t rowStride = image->RowBytes();
    std::uint8_t *origin = image->Row(0).data();

    for (int pair = 0; pair < baseHeight / 2; ++pair) {
        const std::uint8_t *stored = base + static_cast<std::size_t>(pair) * rowPairBytes;
        const std::uint8_t *nextStored = pair + 1 < baseHeight / 2 ? stored + rowPairBytes : stored;
        widenChroma(stored + 2 * baseWidth, c1Here.data());
        widenChroma(stored + 2 * baseWidth + chromaWidth, c2Here.data());
        widenChroma(nextStored + 2 * baseWidth, c1Next.data());
        widenChroma(nextStored + 2 * baseWidth + chromaWidth, c2Next.data());
        for (int x = 0; x < baseWidth; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            c1Between[ux] = static_cast<std::uint8_t>((c1Here[ux] + c1Next[ux] + 1) / 2);
            c2Between[ux] = static_cast<std::uint8_t>((c2Here[ux] + c2Next[ux] + 1) / 2);
        }

        for (int half = 0; half < 2; ++half) {
            const int y = 2 * pair + half;
            const std::uint8_t *luma = stored + static_cast<std::size_t>(half) * baseWidth;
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
                target = (baseWidth - 1) * rowStride + 3 * y;
                step = -rowStride;
                break;
            case 2: // (x, y) -> (W - 1 - x, H - 1 - y)
                target = (baseHeight - 1 - y) * rowStride + 3 * (baseWidth - 1);
                step = -3;
                break;
            default: // (x, y) -> (H - 1 - y, x)
                target = 3 * (baseHeight - 1 - y);
                step = rowStride;
                break;
            }
            for (int x = 0; x < baseWidth; ++x, target += step) {
                const auto ux = static_cast<std::size_t>(x);
                const int lightness = tables.luma[luma[ux]];
                std::uint8_t *pixel = origin + target;
                pixel[0] = clip(lightness + tables.blue[c1[ux]]);
                pixel[1]
                    = clip(lightness + tables.greenFromC1[c1[ux]] + tables.greenFromC2[c2[ux]]);
                pixel[2] = clip(lightness + tables.red[c2[ux]]);
            }
        }
    }
    return {std::move(*image), {}};
}

} // namespace codecs
