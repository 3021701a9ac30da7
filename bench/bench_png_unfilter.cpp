// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG row filters undone for a 3840 × 2160 image, each filter type alone, by the plain loops
// and by the vector kernels: bytes of 32-bit pixels rebuilt per second. The filtered bytes are
// random; the kernels' speed does not depend on them.
#include "codecs/PngUnfilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t Width = 3840;
constexpr std::size_t Height = 2160;

// Times one kernel family on one filter type: the benchmark argument, 0 to 4 from DenseRange, is
// passed as the filter type of every row of the image.
void Unfilter(benchmark::State &state, codecs::png::UnfilterKernels kind, unsigned channels)
{
    // An empty kernel means this kind cannot run on this processor, so the case is reported as
    // skipped instead of being timed.
    const codecs::png::UnfilterRow unfilter = codecs::png::unfilterRowKernels(kind);
    if (!unfilter) {
        state.SkipWithError("not on this processor");
        return;
    }
    const auto filter = static_cast<unsigned>(state.range(0));
    std::mt19937 random(1);
    // Filtered rows lie back to back with no extra byte between them, so row y starts at y * Width
    // * channels: 11520 bytes apart for three channels.
    std::vector<std::uint8_t> filtered(Width * channels * Height);
    for (auto &byte : filtered)
        byte = static_cast<std::uint8_t>(random());
    // Output rows are 4 * Width bytes each, whatever the channel count. There is one row more than
    // the image has, so the second pointer passed for the last row, at row Height, still lies
    // inside the buffer. The buffer starts zeroed.
    std::vector<std::uint8_t> pixels(4 * Width * (Height + 1), 0);
    for (auto _ : state) {
        for (std::size_t y = 0; y < Height; ++y) {
            const std::uint8_t *row = filtered.data() + y * Width * channels;
            // The length passed is every filtered byte from this row to the end of the buffer, not
            // one row. For the last row with three channels it comes to 11520.
            unfilter(filter, row, static_cast<std::size_t>(filtered.data() + filtered.size() - row), channels,
                pixels.data() + 4 * Width * y, pixels.data() + 4 * Width * (y + 1), Width);
        }
        // Keeps the stores into pixels from being dropped as unused.
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts the 32-bit output bytes, not the filtered input, so three and four channels are
    // measured alike: 4 * 3840 * 2160 = 33,177,600 bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * Width * Height));
}

// Every row Paeth, rebuilt two rows at a time.
void PaethPairs(benchmark::State &state, unsigned channels)
{
    // Only the Sse41 pair kernel is requested. No plain-loop pair is measured here.
    const codecs::png::UnfilterPaethPair pair
        = codecs::png::unfilterPaethPairKernel(codecs::png::UnfilterKernels::Sse41);
    if (!pair) {
        state.SkipWithError("not on this processor");
        return;
    }
    std::mt19937 random(1);
    // Each filtered row has one byte more than its pixels: 3 * 3840 + 1 = 11521 for three
    // channels. The call is given the address one past that leading byte, the place where a PNG
    // stream keeps the filter type.
    const std::size_t stride = Width * channels + 1;
    std::vector<std::uint8_t> filtered(stride * Height);
    for (auto &byte : filtered)
        byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> pixels(4 * Width * (Height + 1), 0);
    for (auto _ : state) {
        // Height is even, so 1080 calls of two rows each cover all 2160 rows.
        for (std::size_t y = 0; y < Height; y += 2)
            pair(filtered.data() + y * stride + 1, stride, channels, pixels.data() + 4 * Width * y,
                pixels.data() + 4 * Width * (y + 1), 4 * Width, Width);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * Width * Height));
}

} // namespace

using codecs::png::UnfilterKernels;
// DenseRange(0, 4) registers five cases per line, one for each filter type.
BENCHMARK_CAPTURE(Unfilter, rgb_scalar, UnfilterKernels::Scalar, 3u)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unfilter, rgb_sse41, UnfilterKernels::Sse41, 3u)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unfilter, rgba_scalar, UnfilterKernels::Scalar, 4u)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unfilter, rgba_sse41, UnfilterKernels::Sse41, 4u)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(PaethPairs, rgb, 3u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PaethPairs, rgba, 4u)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
