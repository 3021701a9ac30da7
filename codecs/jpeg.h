// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"
#include "graphics/FileIO.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace codecs {

// Decodes a JPEG file (greyscale, colour, CMYK; baseline or progressive) to 24 bits, or to 8 bits
// with a grey table for greyscale; never throws. A file that ends before its end marker is refused.
Decoded decodeJpeg(std::span<const std::uint8_t> file);

// Encodes the bitmap as JPEG with the writer's fixed settings (24-bit copy, quality 90, forced
// baseline, float DCT, 4:2:0, JFIF 1.01 with density unit 0 and 1 × 1). Throws EFCreateError for
// an empty bitmap and for one libjpeg cannot encode (wider or higher than 65500 pixels), and passes
// on what the sink throws.
void encodeJpeg(const TBitmap &bitmap, const graphics::ByteSink &sink);

} // namespace codecs

// A JPEG picture: the reader of .jpg files and one of the three writers.
class TJPEGImage : public TGraphic
{
public:
    int Width() const override { return m_image.Width(); }
    int Height() const override { return m_image.Height(); }
    std::string ClassName() const override { return "TJPEGImage"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TJPEGImage>(*this); }
    const TBitmap *AsBitmap() const override { return &m_image; }

    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
    // Takes its own copy of the bitmap's pixels.
    void Assign(const TBitmap &bitmap) { m_image = bitmap; }
    // Creates or replaces the file; throws EFCreateError. With Replace::No an existing file is
    // kept and the call returns false.
    bool SaveToFile(const std::filesystem::path &path,
                    graphics::Replace replace = graphics::Replace::Yes) const;

private:
    TBitmap m_image;
};
