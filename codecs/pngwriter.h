// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FileIO.h"
#include "graphics/TBitmap.h"

#include <filesystem>
#include <memory>

namespace codecs {

// Encodes the bitmap as PNG with the writer's fixed settings: IHDR, PLTE for indexed images,
// tRNS only for a transparent colour, Sub filter on every row, one zlib stream at level 7 cut
// into IDAT chunks of 65535 bytes, IEND. An indexed bitmap whose transparent colour is in no
// palette entry gets no tRNS. Throws EFCreateError for an empty bitmap and passes on what the sink
// throws.
void encodePng(const TBitmap &bitmap, const graphics::ByteSink &sink);

} // namespace codecs

// The PNG writer.
class TPNGObject : public TGraphic
{
public:
    int Width() const override { return m_image.Width(); }
    int Height() const override { return m_image.Height(); }
    std::string ClassName() const override { return "TPNGObject"; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<TPNGObject>(*this); }
    const TBitmap *AsBitmap() const override { return &m_image; }

    // Takes its own copy of the bitmap's pixels.
    void Assign(const TBitmap &bitmap) { m_image = bitmap; }
    // Creates or replaces the file; throws EFCreateError. With Replace::No an existing file is
    // kept and the call returns false.
    bool SaveToFile(const std::filesystem::path &path,
                    graphics::Replace replace = graphics::Replace::Yes) const;

private:
    TBitmap m_image;
};
