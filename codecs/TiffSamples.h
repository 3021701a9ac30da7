// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

// The TIFF samples that libtiff's RGBA reader leaves to us: integer depths other than 1, 2, 4, 8
// and 16 bits, 32-bit integers and floats, and 16-bit CMYK.
enum class TiffColour { Grey, GreyInverted, Rgb, Cmyk };
enum class TiffNumber { Integer, Float };

struct TiffSampleLayout {
    TiffColour colour = TiffColour::Grey;
    TiffNumber number = TiffNumber::Integer;
    int bits = 8; // 1 to 16 or 32 for integers (signed ones are read as their bits), 32 for floats
};

// Samples in one pixel of the layout: one for grey, three for RGB, four for CMYK.
int tiffChannels(TiffColour colour);

// Bytes that `pixels` pixels take in a row of the file.
std::size_t tiffRowBytes(const TiffSampleLayout &layout, std::size_t pixels);

// Turns the first `pixels` pixels of `source` (a row as libtiff decodes it: packed bits most
// significant first, whole 16 and 32-bit samples in the machine's order) into 8-bit blue, green,
// red at `target`, one pixel every `step` bytes (negative to fill leftwards). `source` must hold
// at least tiffRowBytes(layout, pixels) bytes. Integers are scaled from their full range, floats
// from 0 to 1 (clamped; not a number is 0).
void convertTiffRow(const TiffSampleLayout &layout, std::span<const std::uint8_t> source,
    std::size_t pixels, std::uint8_t *target, std::ptrdiff_t step);

} // namespace codecs
