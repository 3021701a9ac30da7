#include "HalftoneStretch.h"

void HalftoneStretch(const TBitmap &, TBitmap &) {}
