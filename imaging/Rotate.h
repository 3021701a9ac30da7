// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/TBitmap.h"

// A quarter turn clockwise: b becomes 32 bits per pixel, height × width, each pixel moved as a
// whole 4-byte value. Throws EOutOfResources when memory is short; b then holds what the
// temporary held (empty or white).
void RotateBitmapRight(TBitmap &b);

// A quarter turn counter-clockwise, as RotateBitmapRight.
void RotateBitmapLeft(TBitmap &b);
