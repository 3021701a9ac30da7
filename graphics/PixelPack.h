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
    // zstd's level; negative levels trade ratio for speed.
    int level = 1;
    // Replace each byte by its difference to the same byte of the pixel to its left (true-colour
    // formats only), which turns gradients and flat areas into runs of zeros.
    bool leftDifference = true;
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

private:
    struct Band {
        std::size_t offset = 0; // in the packed bytes
        std::size_t length = 0; // packed length
        bool stored = false;    // the raw rows, copied as they are
    };

    PackedPixels() = default;
    void append(const std::uint8_t *bytes, std::size_t length);
    void release() noexcept;

    int m_width = 0;
    int m_height = 0;
    int m_rowBytes = 0;
    int m_bandRows = 1;
    PixelFormat m_format = pfDevice;
    bool m_leftDifference = false;
    std::vector<ColorEntry> m_colors;
    std::optional<TColor> m_transparent;
    std::vector<Band> m_bands;
    std::uint8_t *m_bytes = nullptr; // mapped
    std::size_t m_length = 0;        // bytes used
    std::size_t m_capacity = 0;      // bytes mapped
};

} // namespace graphics
