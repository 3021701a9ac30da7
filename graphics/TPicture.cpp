// SPDX-License-Identifier: GPL-3.0-or-later
#include "TPicture.h"

void TPicture::Assign(const TGraphic *graphic)
{
    // Null empties the picture; otherwise a copy is held, and Changed fires either way.
    m_graphic = graphic ? graphic->Clone() : nullptr;
    Changed();
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    m_graphic = std::move(graphic);
    Changed();
}

TBitmap &TPicture::Bitmap()
{
    if (auto *bitmap = dynamic_cast<TBitmap *>(m_graphic.get()))
        return *bitmap;
    // Any other graphic, or none, is swapped for an empty bitmap, which counts as a change.
    m_graphic = std::make_unique<TBitmap>();
    Changed();
    return static_cast<TBitmap &>(*m_graphic);
}

void TPicture::SetBitmap(TBitmap bitmap)
{
    // Only a plain TBitmap is overwritten in place; a derived kind is replaced by a new TBitmap.
    if (auto *held = dynamic_cast<TBitmap *>(m_graphic.get());
        held && typeid(*held) == typeid(TBitmap))
        *held = std::move(bitmap);
    else
        m_graphic = std::make_unique<TBitmap>(std::move(bitmap));
    Changed();
}
