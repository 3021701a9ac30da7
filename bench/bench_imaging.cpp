// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/TBitmap.h"
#include "imaging/HalftoneStretch.h"
#include "imaging/Rotate.h"
#include "imaging/StretchKernels.h"

#include <QImage>
#include <QThreadPool>
#include <QTransform>

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

// Single-thread comparisons of the smoothing stretch and the quarter turns with Qt's own
// scaling and rotation, and with the memory traffic they cannot beat: one streaming read of the
// source, one memcpy of it.

namespace {

constexpr int FullWidth = 3840;
constexpr int FullHeight = 2160;

std::uint32_t hash(std::uint32_t value)
{
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

std::uint8_t clampByte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
}

// A screen capture with a photograph in it: the left part is smooth colour with grain, the
// right part flat window areas crossed by one-pixel lines and rows of text-like speckle.
TBitmap makeScene(int width, int height)
{
    TBitmap image(width, height, PixelFormat::pf32bit, TBitmap::Fill::None);
    const int photoRight = width * 5 / 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = row + x * 4;
            const std::uint32_t noise = hash(static_cast<std::uint32_t>(y * width + x));
            if (x < photoRight) {
                const double u = double(x) / photoRight;
                const double v = double(y) / height;
                const double grain = double(noise & 15) - 7.5;
                pixel[0] = clampByte(200 * v + 40 * std::sin(9 * u) + grain);
                pixel[1] = clampByte(120 + 90 * std::sin(5 * u + 3 * v) + grain);
                pixel[2] = clampByte(230 * u * (1 - v) + 20 + grain);
            } else {
                const int cellX = (x - photoRight) / 97;
                const int cellY = y / 61;
                const bool line = (x - photoRight) % 97 == 0 || y % 61 == 0;
                const bool text = (y % 61) > 20 && (y % 61) < 32 && (noise & 3) == 0;
                const auto shade = static_cast<std::uint8_t>(200 + (cellX * 7 + cellY * 13) % 55);
                const std::uint8_t level = line ? 60 : text ? 20 : shade;
                pixel[0] = level;
                pixel[1] = level;
                pixel[2] = static_cast<std::uint8_t>(line ? 90 : level);
            }
            pixel[3] = 0;
        }
    }
    return image;
}

const TBitmap &scene(int width, int height)
{
    static const TBitmap full = makeScene(FullWidth, FullHeight);
    static const TBitmap half = makeScene(FullWidth / 2, FullHeight / 2);
    return width == FullWidth && height == FullHeight ? full : half;
}

// Wraps the bitmap's pixels without copying them; rows are 4-byte aligned as QImage wants.
QImage asQImage(const TBitmap &bitmap)
{
    return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(),
        QImage::Format_RGB32);
}

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU time of the whole process per operation, whichever thread spent it: on a machine shared
// with other work this is steadier than the wall time, and it counts Qt's helper thread.
class ProcessCpu
{
public:
    ProcessCpu()
        : m_start(processCpuSeconds())
    { }
    void finish(benchmark::State &state) const
    {
        state.counters["cpuMsPerOp"] = benchmark::Counter(
            (processCpuSeconds() - m_start) * 1e3, benchmark::Counter::kAvgIterations);
    }

private:
    double m_start;
};

// CPU time so far of each thread of this process, from /proc.
std::map<int, double> threadCpuSeconds()
{
    std::map<int, double> times;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (stat >> nanoseconds)
            times[std::stoi(task.path().filename().string())] = nanoseconds * 1e-9;
    }
    return times;
}

// Qt hands the rows of a large smooth scaling to its thread pool and waits for them, so with
// the pool limited to one thread the work is serial but not on this thread. This counts the
// threads besides this one that did a real share of the work during the timed loop: more than
// one means parts ran in parallel.
class OneThreadCheck
{
public:
    OneThreadCheck()
        : m_self(int(gettid()))
        , m_before(threadCpuSeconds())
    { }
    void finish(benchmark::State &state) const
    {
        std::map<int, double> spent;
        double total = 0;
        for (const auto &[thread, seconds] : threadCpuSeconds()) {
            const auto before = m_before.find(thread);
            spent[thread] = seconds - (before == m_before.end() ? 0.0 : before->second);
            total += spent[thread];
        }
        int helpers = 0;
        for (const auto &[thread, seconds] : spent)
            helpers += thread != m_self && seconds > 0.05 * total ? 1 : 0;
        state.counters["helperThreads"] = helpers;
        if (helpers > 1)
            state.SkipWithError("the work ran on more than one helper thread");
    }

private:
    int m_self;
    std::map<int, double> m_before;
};

void limitQtToOneThread()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

void BM_StreamRead(benchmark::State &state)
{
    const TBitmap &source = scene(int(state.range(0)), int(state.range(1)));
    const auto *words = reinterpret_cast<const std::uint64_t *>(source.ScanLine(0));
    const auto count = static_cast<std::size_t>(source.ByteSize()) / sizeof(std::uint64_t);
    const ProcessCpu cpu;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < count; ++i)
            sum += words[i];
        benchmark::DoNotOptimize(sum);
    }
    cpu.finish(state);
    state.SetBytesProcessed(state.iterations() * source.ByteSize());
}

void BM_Memcpy(benchmark::State &state)
{
    const TBitmap &source = scene(FullWidth, FullHeight);
    TBitmap target(FullWidth, FullHeight, PixelFormat::pf32bit);
    std::uint8_t *to = target.ScanLine(0);
    const ProcessCpu cpu;
    for (auto _ : state) {
        std::memcpy(to, source.ScanLine(0), static_cast<std::size_t>(source.ByteSize()));
        benchmark::ClobberMemory();
    }
    cpu.finish(state);
    state.SetBytesProcessed(state.iterations() * source.ByteSize());
}

// The same into a new bitmap, as a turn must: the fresh pages cost their faults and zeroing.
void BM_MemcpyToNewBitmap(benchmark::State &state)
{
    const TBitmap &source = scene(FullWidth, FullHeight);
    const ProcessCpu cpu;
    for (auto _ : state) {
        TBitmap target(FullWidth, FullHeight, PixelFormat::pf32bit, TBitmap::Fill::None);
        std::memcpy(
            target.ScanLine(0), source.ScanLine(0), static_cast<std::size_t>(source.ByteSize()));
        benchmark::DoNotOptimize(std::as_const(target).ScanLine(0));
    }
    cpu.finish(state);
    state.SetBytesProcessed(state.iterations() * source.ByteSize());
}

// The stretch into a 24-bit bitmap made beforehand, as thumbnails and the resize use it; with
// the AVX2 inner loops, and with the plain ones to show what they bring.
template <imaging::StretchKernels Kernels>
void BM_HalftoneStretch(benchmark::State &state)
{
    const TBitmap &source = scene(int(state.range(0)), int(state.range(1)));
    TBitmap dest(int(state.range(2)), int(state.range(3)), PixelFormat::pf24bit);
    const ProcessCpu cpu;
    for (auto _ : state) {
        imaging::HalftoneStretchWith(source, dest, Kernels);
        benchmark::DoNotOptimize(std::as_const(dest).ScanLine(0));
    }
    cpu.finish(state);
    state.SetBytesProcessed(state.iterations() * source.ByteSize());
}

// What making that bitmap costs by itself: a buffer of a megabyte or more is fresh memory from
// the kernel every time.
void BM_NewBitmap(benchmark::State &state)
{
    const ProcessCpu cpu;
    for (auto _ : state) {
        TBitmap dest(int(state.range(0)), int(state.range(1)), PixelFormat::pf24bit);
        benchmark::DoNotOptimize(std::as_const(dest).ScanLine(0));
    }
    cpu.finish(state);
}

void BM_QtSmoothScale(benchmark::State &state)
{
    limitQtToOneThread();
    const QImage source = asQImage(scene(int(state.range(0)), int(state.range(1))));
    const int width = int(state.range(2));
    const int height = int(state.range(3));
    const OneThreadCheck check;
    const ProcessCpu cpu;
    for (auto _ : state) {
        QImage scaled
            = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
    cpu.finish(state);
    check.finish(state);
    state.SetBytesProcessed(state.iterations() * source.sizeInBytes());
}

template <void (*Turn)(TBitmap &)>
void BM_Rotate(benchmark::State &state)
{
    const TBitmap &source = scene(FullWidth, FullHeight);
    const ProcessCpu cpu;
    for (auto _ : state) {
        TBitmap turned = source; // shares the pixels; the turn reads them and makes its own
        Turn(turned);
        benchmark::DoNotOptimize(std::as_const(turned).ScanLine(0));
    }
    cpu.finish(state);
    state.SetBytesProcessed(state.iterations() * source.ByteSize());
}

void BM_QtRotate90(benchmark::State &state)
{
    limitQtToOneThread();
    const QImage source = asQImage(scene(FullWidth, FullHeight));
    const OneThreadCheck check;
    const ProcessCpu cpu;
    for (auto _ : state) {
        QImage turned = source.transformed(QTransform().rotate(90));
        benchmark::DoNotOptimize(turned.constBits());
    }
    cpu.finish(state);
    check.finish(state);
    state.SetBytesProcessed(state.iterations() * source.sizeInBytes());
}

void stretchSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({FullWidth, FullHeight, 401, 225});
    benchmark->Args({FullWidth, FullHeight, 77, 43});
    benchmark->Args({FullWidth / 2, FullHeight / 2, 1000, 562});
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_StreamRead)
    ->Args({FullWidth, FullHeight})
    ->Args({FullWidth / 2, FullHeight / 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyToNewBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HalftoneStretch<imaging::StretchKernels::Best>)->Apply(stretchSizes);
BENCHMARK(BM_HalftoneStretch<imaging::StretchKernels::Plain>)->Apply(stretchSizes);
BENCHMARK(BM_QtSmoothScale)->Apply(stretchSizes);
BENCHMARK(BM_NewBitmap)
    ->Args({401, 225})
    ->Args({1000, 562})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Rotate<RotateBitmapRight>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate<RotateBitmapLeft>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtRotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
