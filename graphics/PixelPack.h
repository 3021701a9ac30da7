// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TBitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace graphics {

// How pixels are packed. The defaults are the ones the parked list uses; the others exist so
// the benchmarks can measure the alternatives on the same code path.
struct PackOptions {
    // Whether zstd sees each byte as it is or as its difference to the same byte of the pixel to
    // its left (true-colour formats only), and, for 32-bit pixels, whether the bytes of each
    // channel are laid out together (planes). Differences turn gradients and photographs into
    // small numbers; plain bytes keep the long exact repeats of flat screens and text, which zstd
    // finds at least as well. Planes give zstd's entropy coder one channel's statistics at a time
    // and turn a constant fourth byte into one long run, where interleaved it costs a bit or more
    // a pixel. Which pays depends on the content, so it is chosen per band.
    enum class Filter {
        None,       // always plain, interleaved
        Left,       // always differences, interleaved
        PlanarLeft, // always differences, in planes where the pixels have four bytes
        Sampled,    // per band, whichever packs a slice from the band's middle smallest
        Exhaustive, // per band, whichever packs the whole band smallest (three times the work)
    };
    // zstd's level; negative levels trade ratio for speed.
    int level = 1;
    Filter filter = Filter::Sampled;
};

// A bitmap's pixels, colour table and transparent colour held compressed, losslessly. The packed
// bytes live in their own mapping, so dropping a packed image gives its memory back to the
// system at once. Immutable once made: any thread may unpack it while others read it.
class PackedPixels
{
public:
    // Packs a bitmap that is not empty. Rows are packed in bands of about a mebibyte; a band that
    // does not shrink is stored as it is, so the result is never larger than the pixels plus
    // a few bytes per band. Throws std::bad_alloc when memory is short.
    static PackedPixels Pack(const TBitmap &bitmap, const PackOptions &options = {});

    PackedPixels(PackedPixels &&other) noexcept;
    PackedPixels &operator=(PackedPixels &&other) noexcept;
    PackedPixels(const PackedPixels &) = delete;
    PackedPixels &operator=(const PackedPixels &) = delete;
    ~PackedPixels();

    // The bitmap again, bit for bit (padding bytes and the fourth byte of 32-bit pixels too).
    // Throws EOutOfResources when its memory cannot be had.
    TBitmap Unpack() const;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Bytes held for the pixels and the band index (what packing costs in memory).
    std::size_t ByteSize() const;

    // How one band of rows is held.
    enum class Coding : std::uint8_t {
        Stored,           // the raw rows, copied as they are
        Plain,            // zstd over the raw rows
        Difference,       // zstd over the left differences
        Planes,           // zstd over the raw bytes, one plane a channel (32-bit pixels)
        PlanarDifference, // zstd over the left differences, one plane a channel (32-bit pixels)
    };

private:
    struct Band {
        std::size_t offset = 0; // in the packed bytes
        std::size_t length = 0; // packed length
        Coding coding = Coding::Stored;
    };

    PackedPixels() = default;
    void append(const std::uint8_t *bytes, std::size_t length);
    void release() noexcept;

    int m_width = 0;
    int m_height = 0;
    int m_rowBytes = 0;
    int m_bandRows = 1;
    PixelFormat m_format = pfDevice;
    std::vector<ColorEntry> m_colors;
    std::optional<TColor> m_transparent;
    std::vector<Band> m_bands;
    std::uint8_t *m_bytes = nullptr; // mapped
    std::size_t m_length = 0;        // bytes used
    std::size_t m_capacity = 0;      // bytes mapped
};

} // namespace graphics
