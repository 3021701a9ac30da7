// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TBitmap;

// Base of everything a picture can hold: bitmaps, the readers' graphics, icons and metafiles.
class TGraphic
{
public:
    virtual ~TGraphic() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }

    // The class name as the error texts use it ("TBitmap", "TMetafile").
    virtual std::string ClassName() const = 0;

    // A full copy of the same kind; bitmap pixels are shared until either side writes.
    virtual std::unique_ptr<TGraphic> Clone() const = 0;

    // The graphic's own bitmap rendering, for the kinds a bitmap may take over unchanged
    // (bitmaps, JPEG and GIF images); null for the others (metafiles, icons).
    virtual const TBitmap *AsBitmap() const { return nullptr; }

    // Draws the graphic at its own size with its top-left corner at (x, y), clipped to the
    // target; transparent parts leave the target showing.
    virtual void Draw(TBitmap &target, int x, int y) const;

    TGraphic() = default;
    TGraphic(const TGraphic &) = default;
    TGraphic &operator=(const TGraphic &) = default;
};
