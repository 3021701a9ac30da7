// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/TBitmap.h"

// Draws the whole of source onto the whole of dest with smoothing: a reduction averages the
// exact source area each destination pixel covers, an enlargement interpolates bilinearly.
// Reads 1, 4, 8, 24 and 32-bit sources; writes dest's own format (24 or 32 bits, the fourth byte
// 0). Neither bitmap changes size; an empty source or dest, or a dest with a colour table, draws
// nothing.
void HalftoneStretch(const TBitmap &source, TBitmap &dest);
