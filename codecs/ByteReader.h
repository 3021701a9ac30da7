// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace codecs {

// Bounds-checked reading of a file held in memory. A read past the end yields zeros and sets a
// sticky failed(), so a truncated file never reads out of bounds and is still noticed.
class ByteReader
{
public:
    explicit ByteReader(std::span<const std::uint8_t> data)
        : m_data(data)
    { }

    bool failed() const { return m_failed; }
    std::size_t position() const { return m_position; }
    std::size_t size() const { return m_data.size(); }
    std::size_t remaining() const { return m_data.size() - m_position; }
    std::span<const std::uint8_t> data() const { return m_data; }

    // Moves to an absolute offset; past the end fails and leaves the reader at the end.
    void seek(std::size_t offset)
    {
        if (offset > m_data.size()) {
            m_failed = true;
            m_position = m_data.size();
            return;
        }
        m_position = offset;
    }
    void skip(std::size_t count)
    {
        if (count > remaining()) {
            m_failed = true;
            m_position = m_data.size();
            return;
        }
        m_position += count;
    }

    // The next count bytes, or an empty span (and failed()) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t count)
    {
        if (count > remaining()) {
            m_failed = true;
            m_position = m_data.size();
            return {};
        }
        const auto result = m_data.subspan(m_position, count);
        m_position += count;
        return result;
    }
    // Copies count bytes into target; zeros where the file ends.
    void copy(void *target, std::size_t count)
    {
        const std::size_t available = count <= remaining() ? count : remaining();
        std::memcpy(target, m_data.data() + m_position, available);
        std::memset(static_cast<std::uint8_t *>(target) + available, 0, count - available);
        if (available < count)
            m_failed = true;
        m_position += available;
    }

    std::uint8_t u8()
    {
        if (m_position >= m_data.size()) {
            m_failed = true;
            return 0;
        }
        return m_data[m_position++];
    }
    // Each read is a statement of its own: the operands of | may be evaluated in either order.
    std::uint16_t u16le()
    {
        const unsigned low = u8();
        return static_cast<std::uint16_t>(low | unsigned {u8()} << 8);
    }
    std::uint16_t u16be()
    {
        const unsigned high = u8();
        return static_cast<std::uint16_t>(high << 8 | u8());
    }
    std::uint32_t u32le()
    {
        const std::uint32_t low = u16le();
        return low | std::uint32_t {u16le()} << 16;
    }
    std::uint32_t u32be()
    {
        const std::uint32_t high = u16be();
        return high << 16 | u16be();
    }
    std::int16_t s16le() { return static_cast<std::int16_t>(u16le()); }
    std::int16_t s16be() { return static_cast<std::int16_t>(u16be()); }
    std::int32_t s32le() { return static_cast<std::int32_t>(u32le()); }
    std::int32_t s32be() { return static_cast<std::int32_t>(u32be()); }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_position = 0;
    bool m_failed = false;
};

} // namespace codecs
