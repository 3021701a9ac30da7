// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mutation sweep of the reader tests: a good file changed one byte at a time and cut at every
// length. Every variant must give a picture or a reason, never both and never neither; where the
// test knows how to read the format's header, a picture must have the size the changed header
// says. Under the sanitizer build this also finds reads outside the file and overflows.

#include "codecs/Decoded.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace codectest {

struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size a file's header gives its picture; nothing when the header is not one the format's
// reader accepts, so that no picture may come of the file.
using HeaderSize = std::function<std::optional<PictureSize>(std::span<const std::uint8_t>)>;

struct Sweep {
    std::size_t first = 0; // the bytes first … last are changed
    std::size_t last = SIZE_MAX;
    std::size_t cutStep = 1; // the file is cut at every cutStep-th length
    HeaderSize headerSize;   // when set, a picture must have the size it reads
};

// Empty when the decode is sound for these bytes, else what is wrong with it.
inline std::string sweepFault(std::span<const std::uint8_t> bytes, const codecs::Decoded &decoded,
    const HeaderSize &headerSize)
{
    std::ostringstream fault;
    const bool picture = !decoded.image.Empty();
    if (picture == !decoded.failure.empty()) {
        fault << "picture " << decoded.image.Width() << " x " << decoded.image.Height()
              << " and reason \"" << decoded.failure << "\"";
        return fault.str();
    }
    if (!picture || !headerSize)
        return {};
    const std::optional<PictureSize> size = headerSize(bytes);
    if (!size) {
        fault << "picture " << decoded.image.Width() << " x " << decoded.image.Height()
              << " from a header the format does not allow";
    } else if (decoded.image.Width() != size->width || decoded.image.Height() != size->height) {
        fault << "picture " << decoded.image.Width() << " x " << decoded.image.Height()
              << ", the header says " << size->width << " x " << size->height;
    }
    return fault.str();
}

namespace detail {

template <typename Decode>
::testing::AssertionResult sweepResult(
    const std::vector<std::uint8_t> &file, Decode decode, const Sweep &sweep = {})
{
    if (file.empty())
        return ::testing::AssertionFailure() << "no file to sweep";
    const std::span<const std::uint8_t> whole(file);
    const codecs::Decoded original = decode(whole);
    if (original.image.Empty())
        return ::testing::AssertionFailure()
            << "the untouched file gives no picture (" << original.failure << ")";
    if (const std::string fault = sweepFault(whole, original, sweep.headerSize); !fault.empty())
        return ::testing::AssertionFailure() << "untouched file: " << fault;

    std::vector<std::uint8_t> changed = file;
    for (std::size_t i = sweep.first; i < file.size() && i <= sweep.last; ++i) {
        for (const std::uint8_t value :
            {std::uint8_t {0x00}, std::uint8_t {0xFF}, static_cast<std::uint8_t>(~file[i])}) {
            changed[i] = value;
            const std::span<const std::uint8_t> bytes(changed);
            if (const std::string fault = sweepFault(bytes, decode(bytes), sweep.headerSize);
                !fault.empty())
                return ::testing::AssertionFailure()
                    << "byte " << i << " set to " << int {value} << ": " << fault;
        }
        changed[i] = file[i];
    }
    for (std::size_t length = 0; length < file.size(); length += sweep.cutStep) {
        const std::span<const std::uint8_t> bytes = whole.first(length);
        if (const std::string fault = sweepFault(bytes, decode(bytes), sweep.headerSize);
            !fault.empty())
            return ::testing::AssertionFailure() << "cut at " << length << ": " << fault;
    }
    return ::testing::AssertionSuccess();
}

} // namespace detail

// Sets each byte in the range to 0x00, 0xFF and its complement in turn, and cuts the file at
// every cutStep-th length; the untouched file must give a picture. Reports the first fault as a
// failure of the calling test.
template <typename Decode>
void mutationSweep(const std::vector<std::uint8_t> &file, Decode decode, const Sweep &sweep = {})
{
    EXPECT_TRUE(detail::sweepResult(file, decode, sweep));
}

} // namespace codectest
