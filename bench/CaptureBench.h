// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the capture benchmarks share: the picture they copy, decoding it alone as the measure to
// hold each capture against, and the clock that stops when the window shows a capture.
#include "ScreenshotPng.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/WaitFor.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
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

inline void DecodeAlone(benchmark::State &state)
{
    for (auto _ : state) {
        auto graphic = codecs::DecodeBySignature(Bytes(Png()));
        benchmark::DoNotOptimize(graphic);
    }
    state.counters["png_MB"] = static_cast<double>(Png().size()) / 1e6;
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

    // Times each iteration from the moment `copy` is called (it makes one copy, false when it
    // could not) until the window shows that copy; the window's list is emptied after each.
    //
    // The machine is shared with the desktop's compositor and X servers, so single copies vary
    // by tens of milliseconds. Each copy is therefore followed by one decode of the same bytes
    // alone, and the counters hold the medians of both and their ratio: the two are measured in
    // the same minutes under the same load. One copy before the clock starts pays what only the
    // first pays (the extension's and the window's first use of their code paths).
    void Measure(benchmark::State &state, const std::function<bool()> &copy)
    {
        if (!copyOnce(state, copy))
            return;
        std::vector<double> shown;
        std::vector<double> decoded;
        for (auto _ : state) {
            const auto copied = Clock::now();
            if (!copyOnce(state, copy))
                return;
            const double seconds = std::chrono::duration<double>(m_shown - copied).count();
            state.SetIterationTime(seconds);
            shown.push_back(seconds * 1e3);
            state.PauseTiming();
            const auto start = Clock::now();
            benchmark::DoNotOptimize(codecs::DecodeBySignature(Bytes(Png())));
            decoded.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            state.ResumeTiming();
        }
        const double shownMedian = Median(shown);
        const double decodeMedian = Median(decoded);
        state.counters["shown_median_ms"] = shownMedian;
        state.counters["decode_median_ms"] = decodeMedian;
        state.counters["ratio"] = decodeMedian > 0 ? shownMedian / decodeMedian : 0.0;
    }

private:
    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    }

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

// Runs the program's benchmarks after decoding alone and the desktop's copy-to-shown, the two
// every capture benchmark reports alike.
inline int RunCaptureBenchmarks(int &argc, char **argv, void (*copyToShown)(benchmark::State &))
{
    benchmark::RegisterBenchmark("DecodeAlone", DecodeAlone)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("CopyToShown", copyToShown)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->MeasureProcessCPUTime()
        ->Iterations(15);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
