// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/Geometry.h"
#include "graphics/TBitmap.h"

// (0, 0, w, h) with the longer side equal to size and the other scaled by MulDiv; a square gives
// size × size.
TRect FitThumbRect(const TBitmap &b, int size);

// Where a w × h thumbnail goes so it is centred in the cell; the odd pixel of spare room (or of
// overflow) falls to the right and bottom.
TPoint CentreOrigin(const TRect &cell, int w, int h);
