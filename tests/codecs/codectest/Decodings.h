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
