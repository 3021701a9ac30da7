// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileIO.h"
#include "TBitmap.h"
#include "TGraphic.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graphics {

// Makes a graphic from a whole file's bytes; throws EInvalidGraphic when they cannot be used.
// The path names the file the bytes came from (empty for clipboard data), for the few formats
// that read a companion file beside it. A reader that can give true-colour images straight in
// trueColour (pf24bit or pf32bit) does so; the others ignore it.
using GraphicLoader = std::function<std::unique_ptr<TGraphic>(std::span<const std::uint8_t> bytes,
    const std::filesystem::path &path, PixelFormat trueColour)>;

// True when the bytes begin as the format's files always do. Only formats that data without a
// name (the clipboard's) may arrive in carry one.
using SignatureTest = bool (*)(std::span<const std::uint8_t> bytes);

struct FileFormat {
    std::string extension; // lower case, no dot
    std::string description;
    std::string className; // the graphic class that reads it
    GraphicLoader load;
    SignatureTest matches = nullptr; // null: the format is known by its extension alone
};

// No reader is handed more of a file than this, whatever the file's header says.
inline constexpr std::uint64_t MaxImageFileBytes = MaxBitmapBytes;

// The readable file formats, in the order they were registered. Look-ups go from the newest
// entry to the oldest, so a later registration of an extension shadows an earlier one.
class FormatRegistry
{
public:
    void Register(std::string extension, std::string description, std::string className,
        GraphicLoader load, SignatureTest matches = nullptr);

    // How much of a file each graphic class can use, judged from the file's head; a class
    // without an answer gets the per-file cap alone.
    void SetUsableBytes(std::function<UsableBytes(std::string_view className)> usableFor);

    // The newest entry for the extension (without dot, any case); null when none.
    const FileFormat *Find(std::string_view extension) const;

    // The newest entry for the file name's extension; null when none.
    const FileFormat *FindForFile(const std::filesystem::path &path) const;

    // The newest entry whose signature test passes for the bytes; null when none.
    const FileFormat *FindBySignature(std::span<const std::uint8_t> bytes) const;

    // "*.ext" items joined by ";", newest entry first, extensions registered twice kept twice.
    std::string GraphicFileMask() const;

    const std::vector<FileFormat> &Entries() const { return m_entries; }

    // GraphicFileMask lower-cased, made once per registration rather than once per name tested.
    const std::string &LowerGraphicFileMask() const { return m_lowerMask; }

    // Reads the file with the reader of its extension, handing it no more of the file than the
    // format can use (and never more than MaxImageFileBytes). Throws EInvalidGraphic with
    // "Unknown picture file extension (.%s)" for an extension no entry claims, EFOpenError when
    // the file cannot be read (also anything but a regular file), and whatever the reader
    // raises for bad data.
    std::unique_ptr<TGraphic> LoadFromFile(const std::filesystem::path &path) const;

private:
    std::vector<FileFormat> m_entries;
    std::string m_lowerMask;
    std::function<UsableBytes(std::string_view)> m_usableFor;
};

// The text from the last "." to the end, dot included, when no "/" follows that "."; else empty.
std::string ExtractFileExt(std::string_view name);

// ASCII lower-casing; enough for extensions, which the registry holds in ASCII.
std::string AsciiLower(std::string_view text);

// True when the name's extension, dot included, occurs in the lower-cased graphic file mask, so
// a leading part of a registered extension ("jp") passes too. The name is lower-cased first.
bool IsGraphicFile(const FormatRegistry &registry, std::string_view name);

} // namespace graphics
