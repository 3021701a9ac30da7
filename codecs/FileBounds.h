// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FileIO.h"

#include <string_view>

namespace codecs {

// How much of a file the reader of the graphic class can use at most, judged from the file's
// head, so a huge file behind a small header is never read whole. Generous: room for the
// worst packing of the pixels the header gives and for the metadata around them. Formats whose
// head does not tell (layered or multi-image files) get no bound of their own; the registry's
// per-file cap still holds for them.
graphics::UsableBytes UsableBytesFor(std::string_view className);

} // namespace codecs
