// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TBitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// A bitmap as bytes, for handing decoded images from one process to another: a fixed header, the
// colour table and the rows as the bitmap holds them. The receiving side trusts nothing it reads:
// the header is checked against the size rules every bitmap obeys before anything is allocated.
namespace graphics {

inline constexpr std::size_t BitmapWireHeaderBytes = 20;

// The header followed by the colour table.
std::vector<std::uint8_t> BitmapWireHead(const TBitmap &bitmap);

// Rebuilds a bitmap from its header and table (head) and then its rows, which read fills in
// order: read(destination) must fill the whole span or return false. Nothing when the header is
// malformed, the size is not allowed, or the rows do not all arrive.
std::optional<TBitmap> ReadBitmapWire(
    std::span<const std::uint8_t> header, const std::function<bool(std::span<std::uint8_t>)> &read);

} // namespace graphics
