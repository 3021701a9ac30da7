// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FileIO.h"

#include <string_view>

namespace codecs {

// How much of a file the reader of the graphic class can use at most, judged from the file's
// head and the few pieces further in that its head points to (tables of strips, rows or blocks),
// so a huge file behind a small header is never read whole. Exact where the format says where
// its data ends; elsewhere generous: room for the worst packing of the pixels the header gives
// and for the metadata around them. A file whose head the reader must refuse is refused after
// its head. Where a file's tables are too large for the pieces allowed, the registry's per-file
// cap holds alone. Empty for a class that has no bound.
graphics::UsableBytes UsableBytesFor(std::string_view className);

} // namespace codecs
