// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Decodes the first image of a GIF on its logical screen, transparency white; never throws.
Decoded decodeGif(std::span<const std::uint8_t> file);

} // namespace codecs

// A GIF picture; a bitmap takes over its rendering of the first image.
class TGIFImage : public TGraphic
{
public:
    int Width() const override { return m_image.Width(); }
    int Height() const override { return m_image.Height(); }
    std::string ClassName() const override { return "TGIFImage"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TGIFImage>(*this); }
    const TBitmap *AsBitmap() const override { return &m_image; }
    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);

private:
    TBitmap m_image;
};
