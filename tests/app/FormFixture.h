// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "codecs/Formats.h"
#include "support/QtPrinters.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <memory>

// A main window with its batch-save dialog, answered through a scripted seam.
class FormFixture : public testing::Test
{
protected:
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(dialogs, codecs::StandardFormats());
    std::unique_ptr<TForm2> form2 = std::make_unique<TForm2>(*form, dialogs);

    FormFixture() { form->Form2 = form2.get(); }
    ~FormFixture() override
    {
        form2.reset();
        form.reset();
    }

    // A w × h 32-bit image whose pixels all have the colour.
    static std::unique_ptr<TBitmap> Solid(int w, int h, TColor colour = 0x336699)
    {
        auto bitmap = std::make_unique<TBitmap>(w, h, PixelFormat::pf32bit);
        for (int y = 0; y < h; ++y) {
            std::uint8_t *row = bitmap->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                row[x * 4] = static_cast<std::uint8_t>(colour);
                row[x * 4 + 1] = static_cast<std::uint8_t>(colour >> 8);
                row[x * 4 + 2] = static_cast<std::uint8_t>(colour >> 16);
                row[x * 4 + 3] = 0;
            }
        }
        return bitmap;
    }

    // Parks images whose widths are the given numbers (10 high), so each can be told apart.
    void ParkWidths(std::initializer_list<int> widths)
    {
        for (int w : widths)
            form->ParkAndShow(Solid(w, 10));
    }

    QString Panel0() const { return form->sbarPanel0->text(); }
    QString Panel1() const { return form->sbarPanel1->text(); }
    int ShownWidth() const { return form->TntImage1->Picture.Width(); }
};
