// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Decodes the largest image of an icon file, composited over white; never throws.
Decoded decodeIco(std::span<const std::uint8_t> file);

} // namespace codecs

// A Windows icon: drawable, but no bitmap may take it over, and the program never parks it.
class TIcon : public TGraphic
{
public:
    int Width() const override { return m_image.Width(); }
    int Height() const override { return m_image.Height(); }
    std::string ClassName() const override { return "TIcon"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TIcon>(*this); }
    void Draw(TBitmap &target, int x, int y) const override { m_image.Draw(target, x, y); }
    // Throws EInvalidGraphic when the bytes cannot be used.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);

private:
    TBitmap m_image;
};
