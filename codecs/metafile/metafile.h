// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace codecs {

// Plays a WMF (placeable or plain) or EMF onto a white 24-bit bitmap at the metafile's size;
// never throws. A metafile cut short of the size its header gives is refused ("truncated"). Text is
// drawn only while a QGuiApplication exists (fonts need one).
Decoded renderMetafile(std::span<const std::uint8_t> file);

// The size in pixels a metafile is drawn at, from its header alone; false for bytes that are no
// metafile, that end before the size their header gives, or whose bitmap would be too large. Pixels
// are at 96 dpi: a placeable WMF's bounding box in its units per inch, an EMF's frame in hundredths
// of a millimetre (its bounds when it has no frame). A plain WMF names no size: it takes its first
// window extent, one logical unit a pixel, shrunk to 1024 pixels on its longer side when larger.
bool metafileSize(std::span<const std::uint8_t> file, int &width, int &height);

} // namespace codecs

// A Windows metafile: it draws, but no bitmap may take it over ("Cannot assign a TMetafile to a
// TBitmap"), so the program draws it on white.
class TMetafile : public TGraphic
{
public:
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    std::string ClassName() const override { return "TMetafile"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TMetafile>(*this); }
    void Draw(TBitmap &target, int x, int y) const override;
    // Throws EInvalidGraphic when the bytes are no metafile.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);

private:
    std::vector<std::uint8_t> m_data;
    int m_width = 0;
    int m_height = 0;
};
