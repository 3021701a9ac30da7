// SPDX-License-Identifier: GPL-3.0-or-later
#include "TiffSamples.h"

#include <array>
#include <cstring>

namespace codecs {

namespace {

// Reads the samples of a row one after another, each as a fraction from 0 to 1.
class SampleReader
{
public:
    SampleReader(const TiffSampleLayout &layout, std::span<const std::uint8_t> source)
        : m_layout(layout)
        , m_source(source)
        , m_maximum(static_cast<double>((std::uint64_t {1} << layout.bits) - 1))
    { }

    double next()
    {
        if (m_layout.number == TiffNumber::Float) {
            float value = 0;
            std::memcpy(&value, m_source.data() + m_bit / 8, sizeof value);
            m_bit += 32;
            // Written so that not a number fails the first test.
            return !(value > 0.0f) ? 0.0 : value >= 1.0f ? 1.0 : static_cast<double>(value);
        }
        return static_cast<double>(nextInteger()) / m_maximum;
    }

private:
    std::uint32_t nextInteger()
    {
        const std::size_t at = m_bit / 8;
        const auto offset = static_cast<unsigned>(m_bit % 8);
        const auto bits = static_cast<unsigned>(m_layout.bits);
        m_bit += bits;
        // Whole 16 and 32-bit samples come in the machine's order, the others as a stream of bits.
        if (bits == 32) {
            std::uint32_t value = 0;
            std::memcpy(&value, m_source.data() + at, sizeof value);
            return value;
        }
        if (bits == 16) {
            std::uint16_t value = 0;
            std::memcpy(&value, m_source.data() + at, sizeof value);
            return value;
        }
        // Three bytes hold any sample of up to 16 bits however it is placed; past the row's end
        // (the last sample of a short row) they read as zero.
        const auto byte = [this](std::size_t index) -> std::uint32_t {
            return index < m_source.size() ? m_source[index] : 0u;
        };
        const std::uint32_t window = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
        return window >> (24 - offset - bits) & ((std::uint32_t {1} << bits) - 1);
    }

    const TiffSampleLayout &m_layout;
    std::span<const std::uint8_t> m_source;
    double m_maximum;
    std::size_t m_bit = 0;
};

std::uint8_t level(double fraction)
{
    return static_cast<std::uint8_t>(fraction * 255.0 + 0.5);
}

} // namespace

int tiffChannels(TiffColour colour)
{
    switch (colour) {
    case TiffColour::Grey:
    case TiffColour::GreyInverted:
        return 1;
    case TiffColour::Rgb:
        return 3;
    case TiffColour::Cmyk:
        return 4;
    }
    return 1;
}

std::size_t tiffRowBytes(const TiffSampleLayout &layout, std::size_t pixels)
{
    const std::size_t bits = pixels * static_cast<std::size_t>(tiffChannels(layout.colour))
        * static_cast<std::size_t>(layout.bits);
    return (bits + 7) / 8;
}

void convertTiffRow(const TiffSampleLayout &layout, std::span<const std::uint8_t> source,
    std::size_t pixels, std::uint8_t *target, std::ptrdiff_t step)
{
    SampleReader samples(layout, source);
    for (std::size_t x = 0; x < pixels; ++x, target += step) {
        switch (layout.colour) {
        case TiffColour::Grey:
            target[0] = target[1] = target[2] = level(samples.next());
            break;
        case TiffColour::GreyInverted:
            target[0] = target[1] = target[2] = level(1.0 - samples.next());
            break;
        case TiffColour::Rgb:
            target[2] = level(samples.next());
            target[1] = level(samples.next());
            target[0] = level(samples.next());
            break;
        case TiffColour::Cmyk: {
            std::array<double, 4> ink {};
            for (double &amount : ink)
                amount = samples.next();
            const double white = 1.0 - ink[3];
            target[2] = level((1.0 - ink[0]) * white);
            target[1] = level((1.0 - ink[1]) * white);
            target[0] = level((1.0 - ink[2]) * white);
            break;
        }
        }
    }
}

} // namespace codecs
