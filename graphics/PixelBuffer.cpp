// SPDX-License-Identifier: GPL-3.0-or-later
#include "PixelBuffer.h"

#include "MemoryHeadroom.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

namespace graphics {

namespace {

constexpr std::size_t HugePage = std::size_t {2} << 20;
constexpr std::size_t MapThreshold = std::size_t {1} << 20;
// Whole huge pages: a tail in small pages would cost a fault for every 4 KiB of it.
std::size_t mappedLength(std::size_t size)
{
    return (size + HugePage - 1) & ~(HugePage - 1);
}

// The most recently released large buffer, kept for the next request of the same length: the
// kernel must zero every fresh page, which costs more than most image operations themselves
// (a quarter turn makes a new image of the same size each time; a capture decodes one of the
// size the last one had). One slot bounds what is held back to one image. Buffers are made and
// released on the worker that packs parked images too, so the slot is locked.
struct Recycled {
    std::uint8_t *data = nullptr;
    std::size_t length = 0;
    ~Recycled()
    {
        if (data)
            munmap(data, length);
    }
};
Recycled recycled;
std::mutex recycledLock;

std::uint8_t *mapAligned(std::size_t size)
{
    const std::size_t length = mappedLength(size);
    {
        const std::lock_guard lock(recycledLock);
        if (recycled.data && recycled.length == length)
            return std::exchange(recycled.data, nullptr);
        // Pages are only promised here and taken when first written, so a buffer the machine
        // cannot back would not fail now but bring the kernel's out-of-memory killer later. A
        // kept buffer of another length is given back first when it is what stands in the way.
        if (!MemoryFits(length)) {
            if (!recycled.data)
                throw std::bad_alloc();
            munmap(std::exchange(recycled.data, nullptr), recycled.length);
            if (!MemoryFits(length))
                throw std::bad_alloc();
        }
    }
    // Over-allocate by one huge page so the start can be aligned to it; the kernel then backs
    // the buffer with 2 MiB pages where it can, which makes first touches far cheaper.
    const std::size_t mapped = length + HugePage;
    void *base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (address + HugePage - 1) & ~(HugePage - 1);
    const std::size_t head = aligned - address;
    if (head != 0)
        munmap(base, head);
    if (mapped - head > length)
        munmap(reinterpret_cast<void *>(aligned + length), mapped - head - length);
    auto *data = reinterpret_cast<std::uint8_t *>(aligned);
    madvise(data, length, MADV_HUGEPAGE);
    return data;
}

void unmapOrKeep(std::uint8_t *data, std::size_t size)
{
    std::uint8_t *previous = nullptr;
    std::size_t previousLength = 0;
    {
        const std::lock_guard lock(recycledLock);
        previous = std::exchange(recycled.data, data);
        previousLength = std::exchange(recycled.length, mappedLength(size));
    }
    if (previous)
        munmap(previous, previousLength);
}

} // namespace

PixelBuffer::PixelBuffer(std::size_t size)
    : m_size(size)
{
    if (size == 0)
        return;
    if (size >= MapThreshold) {
        m_data = mapAligned(size);
        m_mapped = true;
        return;
    }
    m_data = static_cast<std::uint8_t *>(std::malloc(size));
    if (!m_data)
        throw std::bad_alloc();
}

PixelBuffer::~PixelBuffer()
{
    release();
}

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapped(std::exchange(other.m_mapped, false))
{ }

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
        unmapOrKeep(m_data, m_size);
    else
        std::free(m_data);
    m_data = nullptr;
}

} // namespace graphics
