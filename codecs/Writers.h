// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "graphics/FileIO.h"
#include "graphics/TBitmap.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace codecs {

// One output format: everything the save dialog, the batch dialog, the batch and imgconv need to
// know of it, so that a format is added in one place.
struct Writer {
    const char *extension; // lower case, dot included: the name that picks this writer
    const char *filter;    // the save dialog's file type
    const char *caption;   // the batch dialog's choice
    const char *className; // the graphic class that writes it
    void (*encode)(const TBitmap &bitmap, const graphics::ByteSink &sink);
};

// BMP, JPEG, PNG: the order of the save dialog's file types and of the batch dialog's choices.
std::span<const Writer> Writers();

// The writer of an extension (dot included, any case); null for any other, ".jpeg" included.
const Writer *WriterForExtension(std::string_view extension);

// "a, b or c" of the writers' extensions, for a message that lists them.
std::string WriterExtensionList();

// Creates or replaces the file through a temporary beside it; throws EFCreateError. With
// Replace::No an existing file is kept and the call returns false.
bool SaveWithWriter(const Writer &writer, const TBitmap &bitmap, const std::filesystem::path &path,
    graphics::Replace replace = graphics::Replace::Yes);

} // namespace codecs
