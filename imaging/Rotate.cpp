#include "Rotate.h"

void RotateBitmapRight(TBitmap &) {}

void RotateBitmapLeft(TBitmap &) {}
