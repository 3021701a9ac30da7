// SPDX-License-Identifier: GPL-3.0-or-later
// The memory of parked images, on the screenshot set (tools/screenshots): packed bytes per image
// against the raw pixels and against a PNG at zlib level 6 (what a peer's disk copy would take),
// for our scheme and the alternatives measured before choosing it; pack and unpack time per 4K
// image against a memcpy; the step to a parked image; and 1000 4K screenshots parked through
// the capture handler, with the resident size at the end.
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "codecs/bmpwriter.h"
#include "graphics/PixelPack.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <png.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time, which the other programs on a loaded machine do not inflate as they do the
// wall time.
double CpuSeconds(clockid_t clock)
{
    // The call sites pass the thread or the process CPU clock; the difference between two calls is
    // the CPU time used in between.
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Shot {
    std::string name;
    TBitmap bitmap;       // as a capture parks it: 32 bits
    // Computed once at load, outside every timed loop.
    std::size_t png6 = 0; // bytes as a PNG at level 6
};

std::size_t Png6Size(const TBitmap &bitmap)
{
    // Only counts what libpng would write: the write callback adds each chunk's length to size and
    // discards the data.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::size_t size = 0;
    // libpng reports errors by longjmp back here, and the size is then given as 0.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(
        png, &size,
        [](png_structp p, png_bytep, png_size_t length) {
            *static_cast<std::size_t *>(png_get_io_ptr(p)) += length;
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
        static_cast<png_uint_32>(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // Rows are read as 4-byte pixels of blue, green, red and a filler byte: png_set_bgr takes them
    // in that order and the filler after each pixel is dropped on writing, so the PNG is 24-bit
    // RGB.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < bitmap.Height(); ++y)
        png_write_row(png, const_cast<png_bytep>(bitmap.ScanLine(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return size;
}

QByteArray BmpBytes(const TBitmap &bitmap)
{
    QByteArray bytes;
    // The encoder may hand the BMP over in several pieces; each piece is appended in order.
    codecs::encodeBmp(bitmap, [&bytes](const void *data, std::size_t size) {
        bytes.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
    });
    return bytes;
}

std::vector<Shot> LoadSet(const QString &size)
{
    std::vector<Shot> shots;
    const QDir folder(QStringLiteral(SCREENSHOT_SET_DIR "/") + size);
    // Every PNG in the folder, sorted by name; files that fail to open or yield no bitmap are
    // skipped.
    for (const QString &name :
        folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        auto graphic
            = codecs::DecodeBySignature({reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size())},
                pfDevice);
        if (!graphic || !graphic->AsBitmap())
            continue;
        Shot shot;
        shot.name = (size + QLatin1Char('/') + name).toStdString();
        // The decoded bitmap is copied and set to pfDevice, the format the Shot comment gives for
        // a parked capture.
        shot.bitmap = *graphic->AsBitmap();
        shot.bitmap.SetPixelFormat(pfDevice);
        shot.png6 = Png6Size(shot.bitmap);
        shots.push_back(std::move(shot));
    }
    return shots;
}

std::vector<Shot> &Set(bool large)
{
    // Both sets load on the first call whichever one is asked for; main clears them while app
    // still exists instead of leaving them to static destruction after main returns.
    static std::vector<Shot> hd = LoadSet(QStringLiteral("1920x1080"));
    static std::vector<Shot> uhd = LoadSet(QStringLiteral("3840x2160"));
    return large ? uhd : hd;
}

// LZ4 over the same bands, measured as the alternative; not used by the program.
std::size_t Lz4Size(const TBitmap &bitmap, bool leftDifference)
{
    const auto rowBytes = static_cast<std::size_t>(bitmap.RowBytes());
    // Bands of about 1 MiB of whole rows, with at least one row: a 4K row of 3840 × 4 = 15360
    // bytes gives 68 rows, so 2160 rows make 31 full bands and one of 52.
    const int bandRows = static_cast<int>(std::max<std::size_t>(1, (1u << 20) / rowBytes));
    std::vector<char> band(rowBytes * static_cast<std::size_t>(bandRows));
    std::vector<char> out(
        static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(band.size()))));
    std::size_t total = 0;
    for (int top = 0; top < bitmap.Height(); top += bandRows) {
        const int rows = std::min(bandRows, bitmap.Height() - top);
        const std::size_t length = rowBytes * static_cast<std::size_t>(rows);
        const auto *raw = reinterpret_cast<const char *>(bitmap.ScanLine(top));
        std::memcpy(band.data(), raw, length);
        // Each byte minus the byte four before it, the same channel of the pixel to the left;
        // reading from source rather than band keeps earlier differences out of later ones, and
        // each row's first pixel stays unchanged.
        if (leftDifference)
            for (int y = 0; y < rows; ++y) {
                char *row = band.data() + static_cast<std::size_t>(y) * rowBytes;
                const char *source = raw + static_cast<std::size_t>(y) * rowBytes;
                for (std::size_t i = 4; i < rowBytes; ++i)
                    row[i] = static_cast<char>(source[i] - source[i - 4]);
            }
        const int made = LZ4_compress_default(
            band.data(), out.data(), static_cast<int>(length), static_cast<int>(out.size()));
        // A band that fails to compress or does not shrink counts at its raw length.
        total += made > 0 && static_cast<std::size_t>(made) < length
            ? static_cast<std::size_t>(made)
            : length;
    }
    return total;
}

struct Scheme {
    const char *name;
    graphics::PackOptions options;
    // For lz4 schemes options.filter only decides whether Lz4Size takes left differences; the
    // other schemes go through PackedPixels.
    bool lz4 = false;
};
using Filter = graphics::PackOptions::Filter;
const Scheme schemes[] = {
    {"sampled+zstd1", {1, Filter::Sampled}},
    {"best+zstd1", {1, Filter::Exhaustive}},
    {"left+zstd1", {1, Filter::Left}},
    {"planar-left+zstd1", {1, Filter::PlanarLeft}},
    {"zstd1", {1, Filter::None}},
    {"left+zstd-3", {-3, Filter::Left}},
    {"left+zstd3", {3, Filter::Left}},
    {"lz4", {1, Filter::None}, true},
    {"left+lz4", {1, Filter::Left}, true},
};

// Ratios below 1 mean smaller: a 4K shot of 33177600 raw bytes packed to 3317760 bytes gives
// of_raw 0.1.
void Counters(benchmark::State &state, const Shot &shot, std::size_t packed)
{
    const auto raw = static_cast<double>(shot.bitmap.ByteSize());
    state.counters["packed_KiB"] = static_cast<double>(packed) / 1024.0;
    state.counters["png6_KiB"] = static_cast<double>(shot.png6) / 1024.0;
    state.counters["of_raw"] = static_cast<double>(packed) / raw;
    state.counters["of_png6"] = static_cast<double>(packed) / static_cast<double>(shot.png6);
}

void Pack(benchmark::State &state, const Scheme &scheme, const Shot &shot)
{
    // Only the last iteration's size is reported.
    std::size_t size = 0;
    for (auto _ : state) {
        if (scheme.lz4) {
            size = Lz4Size(shot.bitmap, scheme.options.filter == Filter::Left);
        } else {
            const auto packed = graphics::PackedPixels::Pack(shot.bitmap, scheme.options);
            size = packed.ByteSize();
        }
        benchmark::DoNotOptimize(size);
    }
    Counters(state, shot, size);
}

void Unpack(benchmark::State &state, const Scheme &scheme, const Shot &shot)
{
    // Packs once outside the timed loop so only Unpack is measured.
    const auto packed = graphics::PackedPixels::Pack(shot.bitmap, scheme.options);
    for (auto _ : state) {
        TBitmap bitmap = packed.Unpack();
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}

void Memcpy(benchmark::State &state)
{
    // Baseline: allocating an unfilled 4K bitmap plus one memcpy of ByteSize bytes starting at its
    // first scan line.
    const TBitmap &source = Set(true).front().bitmap;
    for (auto _ : state) {
        TBitmap copy(source.Width(), source.Height(), pfDevice, TBitmap::Fill::None);
        std::memcpy(
            copy.ScanLine(0), source.ScanLine(0), static_cast<std::size_t>(source.ByteSize()));
        benchmark::DoNotOptimize(copy.ScanLine(0));
    }
}

// Returns the number after a /proc/self/status field, in kB: "VmRSS:   123456 kB" gives 123456,
// since stol skips the spaces and stops at " kB"; an absent field gives 0.
long StatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// Steps to an entry as a key press does: the shown picture and its repaint. The neighbour was
// unpacked ahead by the worker; an entry further away is unpacked on demand.
void Step(benchmark::State &state, bool neighbour)
{
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    // Every 4K shot is parked and shown once before timing begins.
    for (const Shot &shot : Set(true))
        form.ParkAndShow(std::make_unique<TBitmap>(shot.bitmap));
    const int count = form.ParkedImages->Count();
    int target = 1;
    double cpu = 0;
    for (auto _ : state) {
        // Settle and the pending events run before each timed step, outside the measured part.
        form.ParkedImages->Settle();
        QCoreApplication::processEvents();
        // Positions are 1-based: the neighbour step goes to the next entry and wraps from count to
        // 1, while the far step jumps from the upper half to 1 or from the lower half to count, so
        // with 10 entries it goes from 3 to 10 and then back to 1.
        target = neighbour ? (form.CurrentPos < count ? form.CurrentPos + 1 : 1)
                           : (form.CurrentPos > count / 2 ? 1 : count);
        // The far step has to unpack on demand, so a target that is not packed ends the run with
        // an error.
        if (!neighbour && !form.ParkedImages->IsPacked(target - 1)) {
            state.SkipWithError("the far entry was not packed");
            break;
        }
        // Only the showing and the repaint are timed: wall time goes to SetIterationTime for the
        // manual-time report, and thread CPU time is summed for cpu_ms.
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        form.ShowParkedImage(target);
        form.TntImage1->repaint();
        cpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}

// captures through the handler: the set's 4K images in turn as BMP bytes on the
// clipboard, each with a stamp in its first pixels so that no two are alike.
void Park(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Each iteration starts from a new form; the BMP bytes are made before memory and time are
        // read, so their cost is left out.
        ScriptedDialogs dialogs;
        TForm1 form(dialogs, codecs::StandardFormats());
        form.show();
        std::vector<QByteArray> shots;
        for (const Shot &shot : Set(true))
            shots.push_back(BmpBytes(shot.bitmap));
        const long before = StatusKiB("VmRSS:");
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < count; ++i) {
            QByteArray bytes = shots[static_cast<std::size_t>(i) % shots.size()];
            // The 4-byte little-endian field at byte 10 of a BMP is its pixel data offset; the
            // capture number overwrites the first 4 bytes found there.
            const auto offset
                = static_cast<qsizetype>(qFromLittleEndian<std::uint32_t>(bytes.constData() + 10));
            std::memcpy(bytes.data() + offset, &i, sizeof i);
            auto *mime = new QMimeData;
            mime->setData(QStringLiteral("image/bmp"), bytes);
            // The clipboard takes ownership of mime, and processing events lets each change be
            // handled before the next one is set.
            QGuiApplication::clipboard()->setMimeData(mime);
            QCoreApplication::processEvents();
        }
        if (form.ParkedImages->Count() != count) {
            state.SkipWithError("not every capture was parked");
            return;
        }
        // capture_s ends here, while settled_s also covers Settle.
        const double parking = std::chrono::duration<double>(Clock::now() - start).count();
        form.ParkedImages->Settle();
        QCoreApplication::processEvents();
        QGuiApplication::clipboard()->clear();
        const long after = StatusKiB("VmRSS:");
        state.counters["capture_s"] = parking;
        state.counters["settled_s"] = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_s"] = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        state.counters["rss_MiB"] = static_cast<double>(after) / 1024.0;
        state.counters["rss_growth_MiB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["peak_rss_MiB"] = static_cast<double>(StatusKiB("VmHWM:")) / 1024.0;
        // What the parked images added at their peak, without the benchmark's own decoded set.
        state.counters["peak_growth_MiB"]
            = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0;
        state.counters["held_MiB"]
            = static_cast<double>(form.ParkedImages->HeldBytes()) / 1048576.0;
        // Raw size assumes every capture is 3840 × 2160 at 4 bytes: 31.640625 MiB each, 31640.625
        // MiB for 1000.
        state.counters["raw_MiB"] = count * 3840.0 * 2160 * 4 / 1048576.0;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Exit code 2 when either set has no usable PNG.
    if (Set(false).empty() || Set(true).empty()) {
        std::fprintf(stderr, "no screenshot set in " SCREENSHOT_SET_DIR "\n");
        return 2;
    }
    // The lambdas keep references into schemes and the static sets, so those must stay unchanged
    // until the benchmarks have run; the sets are cleared only after RunSpecifiedBenchmarks.
    for (const bool large : {false, true})
        for (const Shot &shot : Set(large))
            for (const Scheme &scheme : schemes)
                benchmark::RegisterBenchmark(
                    ("Pack/" + std::string(scheme.name) + "/" + shot.name).c_str(),
                    [&scheme, &shot](benchmark::State &state) { Pack(state, scheme, shot); })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(large ? 2 : 1);
    // Unpack is registered only for PackedPixels schemes and only on the 4K set.
    for (const Shot &shot : Set(true))
        for (const Scheme &scheme : schemes)
            if (!scheme.lz4)
                benchmark::RegisterBenchmark(
                    ("Unpack/" + std::string(scheme.name) + "/" + shot.name).c_str(),
                    [&scheme, &shot](benchmark::State &state) { Unpack(state, scheme, shot); })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(3);
    benchmark::RegisterBenchmark("Memcpy4K", Memcpy)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark(
        "Step/neighbour", [](benchmark::State &state) { Step(state, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(8);
    benchmark::RegisterBenchmark("Step/far", [](benchmark::State &state) { Step(state, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(8);
    // The whole thousand, and a share of it for a machine too loaded to run them in minutes.
    benchmark::RegisterBenchmark("Park", Park)
        ->Arg(1000)
        ->Arg(200)
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
    // Initialize comes after registration so command-line filters apply to every registered
    // benchmark.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Set(false).clear();
    Set(true).clear();
    return 0;
}
