#pragma once

#include "codecs/Decoded.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace codecs {

// Plays a WMF (placeable or plain) or EMF onto a white 24-bit bitmap at the metafile's size;
// never throws.
Decoded renderMetafile(std::span<const std::uint8_t> file);

// The size in pixels a metafile is drawn at, from its header alone; false for bytes that are no
// metafile.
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
