// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

// How the program and its file reader talk over one socket. The program sends names, each as a
// 32-bit little-endian length and the name's bytes; for each name the reader answers exactly one
// of Bitmap (followed by the bitmap in its wire form) or Nothing. Alive bytes may come at any
// time before the answer: the reader sends one whenever its reading thread has done work since
// the last, so a reader that stays silent is waiting on something that does not answer.
namespace reader {

inline constexpr std::uint8_t Alive = 'A';
inline constexpr std::uint8_t Bitmap = 'B';
inline constexpr std::uint8_t Nothing = 'N';

// Longer than any name the file system takes.
inline constexpr std::uint32_t MaxNameBytes = 1u << 16;

// How often the reader says it is alive while it works.
inline constexpr std::chrono::milliseconds AlivePeriod {200};

} // namespace reader
