#include "PixelBuffer.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace graphics {

namespace {
constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t MapThreshold = std::size_t{1} << 20;
} // namespace

PixelBuffer::PixelBuffer(std::size_t size)
    : m_size(size)
{
    if (size == 0)
        return;
    if (size >= MapThreshold) {
        // Over-allocate by one huge page so the start can be aligned to it; the kernel then
        // backs the buffer with 2 MiB pages where it can.
        const std::size_t mapped = size + HugePage;
        void *base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        auto address = reinterpret_cast<std::uintptr_t>(base);
        const std::uintptr_t aligned = (address + HugePage - 1) & ~(HugePage - 1);
        const std::size_t head = aligned - address;
        if (head != 0)
            munmap(base, head);
        const std::size_t keep = (size + 4095) & ~std::size_t{4095};
        const std::size_t rest = mapped - head;
        if (rest > keep)
            munmap(reinterpret_cast<void *>(aligned + keep), rest - keep);
        m_data = reinterpret_cast<std::uint8_t *>(aligned);
        m_mapped = true;
        madvise(m_data, size, MADV_HUGEPAGE);
        return;
    }
    m_data = static_cast<std::uint8_t *>(std::malloc(size));
    if (!m_data)
        throw std::bad_alloc();
}

PixelBuffer::~PixelBuffer() { release(); }

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapped(std::exchange(other.m_mapped, false))
{
}

PixelBuffer &PixelBuffer::operator=(PixelBuffer &&other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, false);
    }
    return *this;
}

void PixelBuffer::release() noexcept
{
    if (!m_data)
        return;
    if (m_mapped)
        munmap(m_data, (m_size + 4095) & ~std::size_t{4095});
    else
        std::free(m_data);
    m_data = nullptr;
}

} // namespace graphics
