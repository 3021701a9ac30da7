// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading, writing and changing the integer fields of a file in either byte order, for tests that
// build a file by hand or break one field of a good one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace codectest {

inline std::uint32_t readLe(std::span<const std::uint8_t> bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

inline std::uint32_t readBe(std::span<const std::uint8_t> bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

inline void putLe(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void appendLe(std::vector<std::uint8_t> &bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void appendBe(std::vector<std::uint8_t> &bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The bytes with the given ones written at offset, growing them where they end first.
inline std::vector<std::uint8_t> patched(
    std::vector<std::uint8_t> bytes, std::size_t offset, std::initializer_list<std::uint8_t> values)
{
    if (bytes.size() < offset + values.size())
        bytes.resize(offset + values.size());
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// The bytes after change has been made to them, for changes of more than one field.
template <typename Change>
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, const Change &change)
{
    change(bytes);
    return bytes;
}

// The first length bytes.
inline std::vector<std::uint8_t> cut(std::span<const std::uint8_t> bytes, std::size_t length)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)};
}

inline std::vector<std::uint8_t> joined(
    std::vector<std::uint8_t> first, const std::vector<std::uint8_t> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace codectest
