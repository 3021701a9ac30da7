// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TBitmap.h"
#include "TGraphic.h"

#include <functional>
#include <memory>

// Holds at most one graphic, a copy of what it is given, and reports every change.
class TPicture
{
public:
    std::function<void()> OnChange;

    const TGraphic *Graphic() const { return m_graphic.get(); }
    int Width() const { return m_graphic ? m_graphic->Width() : 0; }
    int Height() const { return m_graphic ? m_graphic->Height() : 0; }

    // Takes a copy of the graphic (bitmap pixels shared until either side writes); null empties.
    void Assign(const TGraphic *graphic);
    // Takes the graphic itself.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);

    // The held bitmap. A missing or non-bitmap graphic is first replaced by a new empty bitmap,
    // which is a change, so the accessor never yields nothing. Writing through the reference is
    // not seen by OnChange: call Changed() after an edit, or use SetBitmap.
    TBitmap &Bitmap();
    void SetBitmap(TBitmap bitmap);

    void Changed()
    {
        if (OnChange)
            OnChange();
    }

private:
    std::unique_ptr<TGraphic> m_graphic;
};
