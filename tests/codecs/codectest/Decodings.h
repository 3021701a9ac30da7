// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a reader's answer must be: a picture of a given format and pixels, or a refusal for a
// given reason without a picture.

#include "Pictures.h"
#include "codecs/Decoded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace codectest {

// A row of a table of bad files.
struct Refusal {
    const char *name;
    std::vector<std::uint8_t> file;
    std::string_view failure;
};

inline ::testing::AssertionResult decodedAs(
    const codecs::Decoded &decoded, PixelFormat format, const Picture &expected, int tolerance = 0)
{
    if (!decoded.failure.empty())
        return ::testing::AssertionFailure() << "refused: " << decoded.failure;
    if (decoded.image.GetPixelFormat() != format)
        return ::testing::AssertionFailure()
            << BitsPerPixel(decoded.image.GetPixelFormat()) << " bits per pixel, expected "
            << BitsPerPixel(format);
    return samePixels(decoded.image, expected, tolerance);
}

// The bytes past the last pixel of each row are zero: they reach saved files and packed images, so
// what memory held before must not.
inline ::testing::AssertionResult paddingCleared(const TBitmap &image)
{
    const auto used = (static_cast<std::size_t>(image.Width())
                              * static_cast<std::size_t>(BitsPerPixel(image.GetPixelFormat()))
                          + 7)
        / 8;
    for (int y = 0; y < image.Height(); ++y) {
        const auto row = image.Row(y);
        for (std::size_t i = used; i < row.size(); ++i) {
            if (row[i] != 0)
                return ::testing::AssertionFailure() << "row " << y << " byte " << i << " is "
                                                     << static_cast<int>(row[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult refusedWith(
    const codecs::Decoded &decoded, std::string_view failure)
{
    if (decoded.failure != failure)
        return ::testing::AssertionFailure()
            << "reason \"" << decoded.failure << "\", expected \"" << failure << "\"";
    if (!decoded.image.Empty())
        return ::testing::AssertionFailure() << "a picture of " << decoded.image.Width() << " x "
                                             << decoded.image.Height() << " with the refusal";
    return ::testing::AssertionSuccess();
}

} // namespace codectest
