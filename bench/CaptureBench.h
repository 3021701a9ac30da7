#pragma once

// What the capture benchmarks share: the picture they copy, decoding it alone as the measure to
// hold each capture against, and the clock that stops when the window shows a capture.
#include "ScreenshotPng.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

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
    void Measure(benchmark::State &state, const std::function<bool()> &copy)
    {
        for (auto _ : state) {
            const auto copied = Clock::now();
            if (!copy()) {
                state.SkipWithError("the copy could not be made");
                return;
            }
            const QDeadlineTimer deadline(10000);
            while (m_form.ParkedImages->Count() == 0 && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (m_form.ParkedImages->Count() != 1) {
                state.SkipWithError("the copy was not parked");
                return;
            }
            state.SetIterationTime(std::chrono::duration<double>(m_shown - copied).count());
            m_form.ParkedImages->Clear();
        }
    }

private:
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
        ->Iterations(5)
        ->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
