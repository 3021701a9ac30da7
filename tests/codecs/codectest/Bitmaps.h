// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bitmaps made up for the writers, and what a writer makes of one.

#include "graphics/TBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace codectest {

// A fixed pseudo-random sequence, the same on every run.
class Noise
{
public:
    // xorshift32: every byte of the result looks random, so noise does not compress.
    std::uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    std::uint32_t m_state = 12345;
};

// A bitmap of the format with every pixel (and index) from the noise; indexed formats get a
// colour table of distinct colours.
inline TBitmap noiseBitmap(int width, int height, PixelFormat format)
{
    TBitmap bitmap(width, height, format);
    Noise noise;
    if (IsIndexed(format)) {
        std::vector<ColorEntry> colours;
        for (int i = 0; i < (1 << BitsPerPixel(format)); ++i)
            colours.push_back({static_cast<std::uint8_t>(i * 37),
                static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 11 + 3), 0});
        bitmap.SetColorTable(colours);
    }
    const int usedBytes = (width * BitsPerPixel(format) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        for (int i = 0; i < usedBytes; ++i)
            row[i] = static_cast<std::uint8_t>(noise.next());
    }
    return bitmap;
}

// A photo-like true-colour image: smooth shading with soft detail and a little grain.
inline TBitmap photoBitmap(int width, int height, PixelFormat format)
{
    TBitmap bitmap(width, height, format);
    Noise noise;
    const int step = format == PixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *pixel = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, pixel += step) {
            const double u = x / static_cast<double>(width);
            const double v = y / static_cast<double>(height);
            const double shade = 0.5 + 0.4 * std::sin(6.0 * u + 2.0 * v) * std::cos(3.0 * v - u);
            const auto channel = [&](double base) {
                const double grain = static_cast<double>(noise.next() % 7) - 3.0;
                return static_cast<std::uint8_t>(
                    std::lround(std::clamp(base * 255.0 + grain, 0.0, 255.0)));
            };
            pixel[0] = channel(shade * (0.6 + 0.4 * u));
            pixel[1] = channel(0.3 + 0.5 * shade * v);
            pixel[2] = channel(0.2 + 0.7 * shade);
            if (step == 4)
                pixel[3] = 0;
        }
    }
    return bitmap;
}

// What an encoder writes for the bitmap, in memory.
template <typename Encode>
std::vector<std::uint8_t> encoded(Encode encode, const TBitmap &bitmap)
{
    std::vector<std::uint8_t> out;
    encode(bitmap, [&out](const void *data, std::size_t size) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        out.insert(out.end(), bytes, bytes + size);
    });
    return out;
}

} // namespace codectest
