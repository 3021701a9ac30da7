// SPDX-License-Identifier: GPL-3.0-or-later
// From the clipboard notice to the shown picture with its status line, for a 3840 × 2160 PNG
// offered by another process, against decoding the same bytes alone; how long the window takes
// to answer while an owner that never answers is read; and the memory that parking twenty such
// captures costs.
#include "CaptureBench.h"
#include "support/ClipOwner.h"
#include "support/ScriptedDialogs.h"
#include "support/XServer.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// The waits sleep between events, as the program does: a loop that spun would take a core from
// the X server and the owner handing the copy over.
void RunEventsFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs until the form has count images or ten seconds pass.
bool WaitParked(TForm1 &form, int count)
{
    WaitFor([&] { return form.ParkedImages->Count() >= count; }, 10000);
    return form.ParkedImages->Count() == count;
}

// Offers the PNG from another process, waits until it is parked, ends the owner and lets its
// going (a clipboard change too) be handled, so no notice is left queued for the next capture.
bool CaptureOnce(TForm1 &form)
{
    const int expected = form.ParkedImages->Count() + 1;
    bool parked = false;
    {
        ClipOwner owner({{"image/png", Png()}});
        parked = owner.Ready() && WaitParked(form, expected);
    }
    RunEventsFor(std::chrono::milliseconds(100));
    return parked && form.ParkedImages->Count() == expected;
}

void CaptureToShown(benchmark::State &state)
{
    // From Qt's own notice of the change (the same XFixes event our reader's worker gets) to
    // the end of the capture handler, with the view's repaint forced inside. Only the change
    // that parks counts: the owner's going afterwards is a change too.
    Clock::time_point noticed;
    Clock::time_point captureNoticed;
    Clock::time_point captureShown;
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    if (form.ClipNote1->BackendName() != QLatin1String("x11")) {
        state.SkipWithError("not reading through our own X connection");
        return;
    }
    QObject context;
    QObject::connect(
        QGuiApplication::clipboard(), &QClipboard::changed, &context, [&](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                noticed = Clock::now();
        });
    const auto capture = form.ClipNote1->OnClipboardChange;
    form.ClipNote1->OnClipboardChange = [&](QObject *sender) {
        const int before = form.ParkedImages->Count();
        capture(sender);
        form.TntImage1->repaint();
        if (form.ParkedImages->Count() != before) {
            captureShown = Clock::now();
            captureNoticed = noticed;
        }
    };
    for (auto _ : state) {
        if (!CaptureOnce(form)) {
            state.SkipWithError("capture did not happen once");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(captureShown - captureNoticed).count());
        form.ParkedImages->Clear();
    }
}

// How long an event posted to the window waits to be handled while an owner that never answers
// is being read (the reader waits out its whole deadline meanwhile).
void AnswerWhileOwnerStalls(benchmark::State &state)
{
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    RunEventsFor(std::chrono::milliseconds(200));
    double worst = 0;
    double total = 0;
    long answers = 0;
    for (auto _ : state) {
        ClipOwner silent({{"image/png", Png()}}, {"--ignore"});
        if (!silent.Ready()) {
            state.SkipWithError("owner did not start");
            return;
        }
        const auto end = Clock::now() + std::chrono::milliseconds(1800);
        double slowest = 0;
        while (Clock::now() < end) {
            const auto posted = Clock::now();
            bool handled = false;
            QMetaObject::invokeMethod(
                &form,
                [&] {
                    handled = true;
                    const double waited
                        = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                    slowest = std::max(slowest, waited);
                    total += waited;
                    ++answers;
                },
                Qt::QueuedConnection);
            while (!handled)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        worst = std::max(worst, slowest);
        state.SetIterationTime(slowest / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    state.counters["mean_ms"] = answers ? total / static_cast<double>(answers) : 0.0;
    state.counters["answers"] = static_cast<double>(answers);
}

void ParkTwentyMemory(benchmark::State &state)
{
    for (auto _ : state) {
        ScriptedDialogs dialogs;
        TForm1 form(dialogs, codecs::StandardFormats());
        form.show();
        QCoreApplication::processEvents();
        const long before = ResidentKiB();
        const struct mallinfo2 heapBefore = mallinfo2();
        for (int i = 1; i <= 20; ++i) {
            if (!CaptureOnce(form)) {
                state.SkipWithError("capture did not happen once");
                return;
            }
        }
        const long after = ResidentKiB();
        const struct mallinfo2 heapAfter = mallinfo2();
        state.counters["heap_in_use_MiB"]
            = (static_cast<double>(heapAfter.uordblks) - static_cast<double>(heapBefore.uordblks))
            / 1048576.0;
        state.counters["heap_free_MiB"]
            = (static_cast<double>(heapAfter.fordblks) - static_cast<double>(heapBefore.fordblks))
            / 1048576.0;
        state.counters["malloc_mmap_MiB"]
            = (static_cast<double>(heapAfter.hblkhd) - static_cast<double>(heapBefore.hblkhd))
            / 1048576.0;
        const double pixels
            = 20.0 * static_cast<double>(form.ParkedImages->GetBitmap(0).ByteSize()) / 1024.0;
        state.counters["rss_growth_MiB"] = static_cast<double>(after - before) / 1024.0;
        state.counters["pixel_MiB"] = pixels / 1024.0;
        state.counters["ratio"] = static_cast<double>(after - before) / pixels;
    }
}

} // namespace

BENCHMARK(DecodeAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(CaptureToShown)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(AnswerWhileOwnerStalls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(ParkTwentyMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    XServer server;
    if (!server.Running())
        return 2;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
