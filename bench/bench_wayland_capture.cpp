// On a headless sway: from another client's copy of a 3840 × 2160 PNG to its snapshot in the GUI
// thread, and to the snapshot decoded there, against decoding the same bytes alone.
#include "ScreenshotPng.h"
#include "codecs/Formats.h"
#include "components/clipboard/WaylandBackend.h"
#include "support/SwaySession.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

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

} // namespace

BENCHMARK(DecodeAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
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
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SwaySession session;
    if (!session.Running())
        return 2;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
