// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the capture benchmarks share: the pictures they copy, decoding them alone (ours, libpng's,
// and the floor of inflating and copying) as the measures to hold each capture against, and the
// clock that stops when the window shows a capture.
#include "ScreenshotPng.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

using Clock = std::chrono::steady_clock;

// The 3840 × 2160 screenshot PNG, made once.
inline const QByteArray &Png()
{
    static const QByteArray bytes = ScreenshotPng();
    return bytes;
}

inline std::span<const std::uint8_t> Bytes(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
        static_cast<std::size_t>(bytes.size())};
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Three kinds of 3840 × 2160 desktop from the screenshot set: a code editor (flat panels and
// text), a document page, and a photo viewer (the photograph compresses worst).
struct Screenshot {
    const char *kind;
    QByteArray bytes;
};

inline const std::vector<Screenshot> &Screenshots()
{
    static const std::vector<Screenshot> set = [] {
        std::vector<Screenshot> shots;
        const std::pair<const char *, const char *> files[]
            = {{"ui", "00-editor.png"}, {"document", "02-document.png"}, {"photo", "05-photo.png"}};
        for (const auto &[kind, name] : files) {
            QFile file(QStringLiteral(SCREENSHOT_SET_DIR "/3840x2160/") + QLatin1String(name));
            if (file.open(QIODevice::ReadOnly))
                shots.push_back({kind, file.readAll()});
        }
        return shots;
    }();
    return set;
}

// libpng's own decode of the bytes, in the 32-bit layout the screen wants, into a buffer kept
// from call to call, so it pays no page faults of a fresh buffer: the measure a capture is held
// against.
class LibpngDecode
{
public:
    bool operator()(const QByteArray &bytes)
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(
                &image, bytes.constData(), static_cast<std::size_t>(bytes.size())))
            return false;
        image.format = PNG_FORMAT_BGRA;
        m_pixels.resize(PNG_IMAGE_SIZE(image));
        const bool read = png_image_finish_read(&image, nullptr, m_pixels.data(), 0, nullptr) != 0;
        png_image_free(&image);
        return read;
    }

private:
    std::vector<std::uint8_t> m_pixels;
};

// The floor of any decode: inflating the image data with libdeflate, and copying 32-bit pixels of
// the image's size, both between buffers kept from call to call.
class InflateAndCopy
{
public:
    InflateAndCopy() = default;
    InflateAndCopy(const InflateAndCopy &) = delete;
    InflateAndCopy &operator=(const InflateAndCopy &) = delete;
    ~InflateAndCopy() { libdeflate_free_decompressor(m_decompressor); }

    bool operator()(const QByteArray &bytes)
    {
        const auto *file = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        const auto size = static_cast<std::size_t>(bytes.size());
        const auto be32 = [&](std::size_t at) {
            return std::uint32_t {file[at]} << 24 | std::uint32_t {file[at + 1]} << 16
                | std::uint32_t {file[at + 2]} << 8 | file[at + 3];
        };
        if (size < 33)
            return false;
        const std::size_t width = be32(16);
        const std::size_t height = be32(20);
        const std::size_t channels = file[25] == 6 ? 4 : 3;
        m_stream.clear();
        for (std::size_t at = 8; at + 12 <= size;) {
            const std::size_t length = be32(at);
            if (at + 12 + length > size)
                return false;
            if (std::memcmp(file + at + 4, "IDAT", 4) == 0)
                m_stream.insert(m_stream.end(), file + at + 8, file + at + 8 + length);
            at += 12 + length;
        }
        m_filtered.resize((width * channels + 1) * height);
        m_pixels.resize(4 * width * height);
        m_copy.resize(m_pixels.size());
        if (libdeflate_zlib_decompress(m_decompressor, m_stream.data(), m_stream.size(),
                m_filtered.data(), m_filtered.size(), nullptr)
            != LIBDEFLATE_SUCCESS)
            return false;
        std::memcpy(m_copy.data(), m_pixels.data(), m_pixels.size());
        return true;
    }

private:
    libdeflate_decompressor *m_decompressor = libdeflate_alloc_decompressor();
    std::vector<std::uint8_t> m_stream;
    std::vector<std::uint8_t> m_filtered;
    std::vector<std::uint8_t> m_pixels;
    std::vector<std::uint8_t> m_copy;
};

// Decoding each screenshot alone: ours as a capture does it (a new 32-bit bitmap each time),
// libpng's into a kept buffer, and the floor; every one with the others' medians as counters.
inline void DecodeAlone(benchmark::State &state, const Screenshot &shot)
{
    LibpngDecode libpng;
    InflateAndCopy floor;
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> floors;
    const auto timed = [](auto &&work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    if (!libpng(shot.bytes) || !floor(shot.bytes)) {
        state.SkipWithError("the screenshot does not decode");
        return;
    }
    for (auto _ : state) {
        ours.push_back(timed([&] {
            benchmark::DoNotOptimize(codecs::DecodeBySignature(Bytes(shot.bytes), pfDevice));
        }));
        state.SetIterationTime(ours.back() / 1e3);
        state.PauseTiming();
        reference.push_back(timed([&] { libpng(shot.bytes); }));
        floors.push_back(timed([&] { floor(shot.bytes); }));
        state.ResumeTiming();
    }
    state.counters["png_MB"] = static_cast<double>(shot.bytes.size()) / 1e6;
    state.counters["ours_median_ms"] = Median(ours);
    state.counters["libpng_median_ms"] = Median(reference);
    state.counters["floor_median_ms"] = Median(floors);
    state.counters["vs_libpng"] = Median(ours) / Median(reference);
    state.counters["vs_floor"] = Median(ours) / Median(floors);
}

// Notes when the window's capture handler has parked a picture and the view has repainted it.
class ShownClock
{
public:
    explicit ShownClock(TForm1 &form)
        : m_form(form)
    {
        const auto capture = form.ClipNote1->OnClipboardChange;
        form.ClipNote1->OnClipboardChange = [this, capture](QObject *sender) {
            const int before = m_form.ParkedImages->Count();
            capture(sender);
            m_form.TntImage1->repaint();
            if (m_form.ParkedImages->Count() != before)
                m_shown = Clock::now();
        };
    }

    // When the copy began: by default the moment `copy` was called; an owner in another process
    // tells it after the copy was shown (nothing when it cannot).
    using CopyStart = std::function<std::optional<Clock::time_point>(Clock::time_point called)>;

    // Times each iteration from the copy's start (it makes one copy of png, false when it could
    // not) until the window shows that copy; the window's list is emptied after each.
    //
    // The machine is shared with the desktop's compositor and X servers, so single copies vary
    // by tens of milliseconds. Each copy is therefore followed by one libpng decode of the same
    // bytes into a kept buffer, and the counters hold the medians of both and their ratio: the
    // two are measured in the same minutes under the same load. One copy before the clock
    // starts pays what only the first pays (the extension's and the window's first use of their
    // code paths).
    void Measure(benchmark::State &state, const QByteArray &png, const std::function<bool()> &copy,
        const CopyStart &start = {})
    {
        LibpngDecode libpng;
        if (!libpng(png)) {
            state.SkipWithError("libpng cannot decode the picture");
            return;
        }
        if (!copyOnce(state, copy))
            return;
        std::vector<double> shown;
        std::vector<double> decoded;
        for (auto _ : state) {
            const auto called = Clock::now();
            if (!copyOnce(state, copy))
                return;
            const std::optional<Clock::time_point> copied = start ? start(called) : called;
            if (!copied) {
                state.SkipWithError("the copy's start is not known");
                return;
            }
            const double seconds = std::chrono::duration<double>(m_shown - *copied).count();
            state.SetIterationTime(seconds);
            shown.push_back(seconds * 1e3);
            state.PauseTiming();
            const auto decodeStart = Clock::now();
            libpng(png);
            decoded.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count());
            state.ResumeTiming();
        }
        const double shownMedian = Median(shown);
        const double decodeMedian = Median(decoded);
        state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
        state.counters["shown_median_ms"] = shownMedian;
        state.counters["libpng_median_ms"] = decodeMedian;
        state.counters["ratio"] = decodeMedian > 0 ? shownMedian / decodeMedian : 0.0;
    }

private:
    // Makes one copy and waits until it is parked and shown. Copies come seconds apart, not back
    // to back: the packing of this one is let finish, as it would be long before a person
    // copies again, and the list is emptied for the next.
    bool copyOnce(benchmark::State &state, const std::function<bool()> &copy)
    {
        if (!copy()) {
            state.SkipWithError("the copy could not be made");
            return false;
        }
        // Sleeping between events, as the program does: a loop that spun here would take a core
        // from the desktop that is handing the copy over.
        WaitFor([this] { return m_form.ParkedImages->Count() != 0; }, 10000);
        if (m_form.ParkedImages->Count() != 1) {
            state.SkipWithError("the copy was not parked");
            return false;
        }
        m_form.ParkedImages->Settle();
        m_form.ParkedImages->Clear();
        return true;
    }

    TForm1 &m_form;
    Clock::time_point m_shown;
};

// Registers decoding alone and the desktop's copy-to-shown for each screenshot, the two every
// capture benchmark reports alike.
inline void RegisterCaptureBenchmarks(void (*copyToShown)(benchmark::State &, const Screenshot &))
{
    for (const Screenshot &shot : Screenshots()) {
        benchmark::RegisterBenchmark(
            (std::string("DecodeAlone/") + shot.kind).c_str(), DecodeAlone, shot)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(15);
        benchmark::RegisterBenchmark(
            (std::string("CopyToShown/") + shot.kind).c_str(), copyToShown, shot)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MeasureProcessCPUTime()
            ->Iterations(15);
    }
}

inline int RunCaptureBenchmarks(
    int &argc, char **argv, void (*copyToShown)(benchmark::State &, const Screenshot &))
{
    if (Screenshots().size() != 3)
        return 2; // the screenshot set is built with the benchmarks (target screenshot_set)
    RegisterCaptureBenchmarks(copyToShown);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
