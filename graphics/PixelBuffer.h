// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace graphics {

// An uninitialised byte buffer for pixels. Large buffers come straight from the kernel, aligned
// for transparent huge pages, so a fresh screenshot-sized image costs few page faults.
class PixelBuffer
{
public:
    PixelBuffer() = default;
    // Throws std::bad_alloc when memory cannot be had, and also when a large buffer would leave
    // the process less than its reserve of what it can still get (MemoryFits).
    explicit PixelBuffer(std::size_t size);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer &&other) noexcept;
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    std::uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    void release() noexcept;
};

} // namespace graphics
