// SPDX-License-Identifier: GPL-3.0-or-later
// On a headless sway: from another client's copy of a 3840 × 2160 PNG to its snapshot in the GUI
// thread, to the snapshot decoded there, and to the picture shown by the window (running on the
// session's XWayland as the program does), against decoding the same bytes alone.
#include "CaptureBench.h"
#include "components/clipboard/WaylandBackend.h"
#include "support/ScriptedDialogs.h"
#include "support/SwaySession.h"
#include "support/WindowSession.h"

#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

namespace {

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

// The window's own capture: the clock starts when the owner (a backend of ours in this process)
// is told to take the selection, and stops when the capture handler has parked the picture and
// the view has repainted it.
void CopyToShown(benchmark::State &state, const Screenshot &shot)
{
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    auto owner = MakeWaylandBackend();
    if (!owner || form.ClipNote1->BackendName() != QLatin1String("wayland")) {
        state.SkipWithError("the window does not read through data-control");
        return;
    }
    int copy = 0;
    ShownClock clock(form);
    clock.Measure(state, shot.bytes, [&] {
        owner->Offer({{"image/png", shot.bytes}, {"text/x-copy", QByteArray::number(++copy)}});
        return true;
    });
}

} // namespace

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

int main(int argc, char **argv)
{
    return RunOnSway(
        argc, argv, [&](SwaySession &) { return RunCaptureBenchmarks(argc, argv, CopyToShown); });
}
