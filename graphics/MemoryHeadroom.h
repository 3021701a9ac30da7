// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace graphics {

// Below this size a buffer is taken without asking: the check reads a few small files, which
// would cost more than the allocations it guards.
inline constexpr std::uint64_t LargeAllocation = std::uint64_t {256} << 20;

// Kept free for the rest of the program (the window, the thumbnails, encoding a copy-back), so an
// image that fits only just never starves the code that runs after it.
inline constexpr std::uint64_t MemoryReserve = std::uint64_t {256} << 20;

// What bounds the memory the process can still get; nullopt where there is no such bound.
struct MemoryLimits {
    std::optional<std::uint64_t> systemAvailable;  // MemAvailable of /proc/meminfo
    std::optional<std::uint64_t> addressSpaceLeft; // RLIMIT_AS less the address space in use
    std::optional<std::uint64_t> groupLeft;        // the tightest cgroup limit less its usage
};

// The limits as the system states them now. Reads /proc and the cgroup file system; a source
// that cannot be read bounds nothing.
MemoryLimits CurrentMemoryLimits();

// Bytes that may still be allocated under the limits, the reserve already kept back.
std::uint64_t Headroom(const MemoryLimits &limits);

// True when a buffer of the size may be allocated without pushing the process into the kernel's
// out-of-memory killer or past its own limits. Cheap below LargeAllocation, which always fits.
bool MemoryFits(std::uint64_t bytes);

// Parsers for the sources, public so they can be checked on sample text.
// The MemAvailable line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);
// A cgroup limit or usage file: a number of bytes, or "max" (v2) for none. The v1 "no limit"
// value (the largest page-aligned 63-bit number) is a number larger than any memory, so it never
// binds.
std::optional<std::uint64_t> ParseGroupBytes(std::string_view text);

} // namespace graphics
