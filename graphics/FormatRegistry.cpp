// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormatRegistry.h"

#include "Errors.h"
#include "FileIO.h"

#include <algorithm>

namespace graphics {

namespace {

// A class without a bound of its own is read up to the cap.
std::uint64_t whatTheCapAllows(std::span<const std::uint8_t>, std::uint64_t, FilePieces &)
{
    // Handing this in place of no function makes ReadWholeFile read the first MaxImageFileBytes of
    // a larger file instead of refusing it.
    return MaxImageFileBytes;
}

} // namespace

std::string AsciiLower(std::string_view text)
{
    // Only 'A' to 'Z' change, so "PNG" becomes "png" and bytes above 127 are left as they are.
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void FormatRegistry::Register(std::string extension, std::string description, std::string className,
    GraphicLoader load, SignatureTest matches)
{
    // The extension is stored lower-cased so that Find can compare it with an equally lower-cased
    // key.
    m_entries.push_back({AsciiLower(extension), std::move(description), std::move(className),
        std::move(load), matches});
    // IsGraphicFile reads this cached copy, so it must be rebuilt after every registration.
    m_lowerMask = AsciiLower(GraphicFileMask());
}

const FileFormat *FormatRegistry::Find(std::string_view extension) const
{
    const std::string wanted = AsciiLower(extension);
    // Going newest to oldest makes a later registration of the same extension win.
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->extension == wanted)
            return &*entry;
    }
    return nullptr;
}

const FileFormat *FormatRegistry::FindBySignature(std::span<const std::uint8_t> bytes) const
{
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->matches && entry->matches(bytes))
            return &*entry;
    }
    return nullptr;
}

void FormatRegistry::SetUsableBytes(std::function<UsableBytes(std::string_view)> usableFor)
{
    m_usableFor = std::move(usableFor);
}

std::string FormatRegistry::GraphicFileMask() const
{
    std::string mask;
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        // An entry without an extension stays out of the mask but can still be found by
        // FindBySignature.
        if (entry->extension.empty())
            continue;
        if (!mask.empty())
            mask += ';';
        mask += "*." + entry->extension;
    }
    return mask;
}

const FileFormat *FormatRegistry::FindForFile(const std::filesystem::path &path) const
{
    const std::string extension = ExtractFileExt(path.string());
    // ExtractFileExt keeps the dot, so "photo.PNG" gives ".PNG", then "PNG", which Find
    // lower-cases to "png".
    return Find(extension.empty() ? extension : extension.substr(1));
}

std::unique_ptr<TGraphic> FormatRegistry::LoadFromFile(const std::filesystem::path &path) const
{
    const FileFormat *format = FindForFile(path);
    if (!format) {
        const std::string extension = ExtractFileExt(path.string());
        // A name without an extension reads "(.)"; otherwise the dot comes with the extension, as
        // in "(.xyz)".
        throw EInvalidGraphic("Unknown picture file extension ("
            + (extension.empty() ? std::string(".") : extension) + ")");
    }
    // m_usableFor may also return an empty function for a class, which gets the same fallback
    // below.
    const UsableBytes usable = m_usableFor ? m_usableFor(format->className) : UsableBytes();
    const std::vector<std::uint8_t> bytes
        = ReadWholeFile(path, MaxImageFileBytes, usable ? usable : UsableBytes(whatTheCapAllows));
    return format->load(bytes, path, PixelFormat::pf24bit);
}

std::string ExtractFileExt(std::string_view name)
{
    // When the last '.' or '/' is a '/', the dot belongs to a folder: "a.d/file" gives empty,
    // while "x.tar.gz" gives ".gz".
    const auto dot = name.find_last_of("./");
    if (dot == std::string_view::npos || name[dot] != '.')
        return {};
    return std::string(name.substr(dot));
}

bool IsGraphicFile(const FormatRegistry &registry, std::string_view name)
{
    const std::string extension = AsciiLower(ExtractFileExt(name));
    if (extension.empty())
        return false;
    return registry.LowerGraphicFileMask().find(extension) != std::string::npos;
}

} // namespace graphics
