// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FileIO.h"
#include "graphics/TBitmap.h"

#include <filesystem>

namespace codecs {

// Encodes the bitmap as an uncompressed BMP at its own depth (colour table for indexed images,
// bottom row first, rows padded to 4 bytes, pixels-per-metre 0). Throws EFCreateError for an empty
// bitmap and passes on what the sink throws.
void encodeBmp(const TBitmap &bitmap, const graphics::ByteSink &sink);

// Creates or replaces the file; throws EFCreateError. With Replace::No an existing file is kept
// and the call returns false.
bool SaveBitmapToFile(const TBitmap &bitmap, const std::filesystem::path &path,
                      graphics::Replace replace = graphics::Replace::Yes);

} // namespace codecs
