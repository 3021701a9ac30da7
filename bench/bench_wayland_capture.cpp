// On a headless sway: from another client's copy of a 3840 × 2160 PNG to its snapshot in the GUI
// thread, to the snapshot decoded there, and to the picture shown by the window (running on the
// session's XWayland as the program does), against decoding the same bytes alone.
#include "ScreenshotPng.h"
#include "app/Application.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "components/clipboard/ChooseBackend.h"
#include "components/clipboard/WaylandBackend.h"
#include "support/ScriptedDialogs.h"
#include "support/SwaySession.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray &Png()
{
    static const QByteArray bytes = ScreenshotPng();
    return bytes;
}

std::span<const std::uint8_t> Bytes(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
        static_cast<std::size_t>(bytes.size())};
}

void DecodeAlone(benchmark::State &state)
{
    for (auto _ : state) {
        auto graphic = codecs::DecodeBySignature(Bytes(Png()));
        benchmark::DoNotOptimize(graphic);
    }
    state.counters["png_MB"] = static_cast<double>(Png().size()) / 1e6;
}

// The owner is a second backend of ours in this process: its Offer is the copy, and the clock
// stops inside the watcher's change handler on the GUI thread.
void CopyToSnapshot(benchmark::State &state, bool decode)
{
    auto owner = MakeWaylandBackend();
    auto watcher = MakeWaylandBackend();
    if (!owner || !watcher) {
        state.SkipWithError("no data-control manager");
        return;
    }
    Clock::time_point arrived;
    bool whole = false;
    watcher->Start([](const QStringList &) { return QStringList {"image/png"}; },
        [&](SnapshotPtr snapshot) {
            const QByteArray bytes = snapshot->Bytes("image/png");
            if (decode) {
                auto graphic = codecs::DecodeBySignature(Bytes(bytes));
                benchmark::DoNotOptimize(graphic);
            }
            arrived = Clock::now();
            whole = bytes.size() == Png().size();
        });
    int copy = 0;
    for (auto _ : state) {
        whole = false;
        // A differing marker makes each copy a change of its own.
        const auto copied = Clock::now();
        owner->Offer({{"image/png", Png()}, {"text/x-copy", QByteArray::number(++copy)}});
        QDeadlineTimer deadline(10000);
        while (!whole && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!whole) {
            state.SkipWithError("the copy did not arrive whole");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(arrived - copied).count());
    }
}

// The window's own capture: the clock stops when the capture handler has parked the picture and
// the view has repainted it.
void CopyToShown(benchmark::State &state)
{
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    auto owner = MakeWaylandBackend();
    if (!owner || form.ClipNote1->BackendName() != QLatin1String("wayland")) {
        state.SkipWithError("the window does not read through data-control");
        return;
    }
    Clock::time_point shown;
    const auto capture = form.ClipNote1->OnClipboardChange;
    form.ClipNote1->OnClipboardChange = [&](QObject *sender) {
        const int before = form.ParkedImages->Count();
        capture(sender);
        form.TntImage1->repaint();
        if (form.ParkedImages->Count() != before)
            shown = Clock::now();
    };
    int copy = 0;
    for (auto _ : state) {
        const auto copied = Clock::now();
        owner->Offer({{"image/png", Png()}, {"text/x-copy", QByteArray::number(++copy)}});
        QDeadlineTimer deadline(10000);
        while (form.ParkedImages->Count() == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (form.ParkedImages->Count() != 1) {
            state.SkipWithError("the copy was not parked");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown - copied).count());
        form.ParkedImages->Clear();
    }
}

} // namespace

BENCHMARK(DecodeAlone)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(CopyToSnapshot, bytes_only, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK_CAPTURE(CopyToSnapshot, decoded, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3);

BENCHMARK(CopyToShown)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5)
    ->Repetitions(3);

int main(int argc, char **argv)
{
    SwaySession session(true);
    const std::string display = session.Variable("DISPLAY");
    if (!session.Running() || display.empty())
        return 2;
    // XWayland lets in only its own user (65534) until that user lets ours in.
    const std::string allow = "setpriv --reuid=65534 --regid=65534 --clear-groups env DISPLAY="
        + display + " xhost +si:localuser:$(id -un) >/dev/null";
    if (std::system(allow.c_str()) != 0)
        return 2;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    ChooseWindowPlatform();
    QApplication app(argc, argv);
    SetUpApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
