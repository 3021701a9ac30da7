// SPDX-License-Identifier: GPL-3.0-or-later
#include "TGraphic.h"

#include "Errors.h"
#include "TBitmap.h"

void TGraphic::Draw(TBitmap &target, int x, int y) const
{
    // Graphics with a bitmap rendering use that bitmap's own Draw; all others throw EConvertError
    // naming their class.
    if (const TBitmap *bitmap = AsBitmap()) {
        bitmap->Draw(target, x, y);
        return;
    }
    throw EConvertError("Cannot draw a " + ClassName());
}
