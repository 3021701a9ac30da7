// How long an event posted to the window waits to be handled while a copied file list loads: a
// list of a hundred thousand names that are all missing, and a file on a mount that never answers
// (the list then waits out the file's whole deadline).
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/ScriptedDialogs.h"
#include "support/StallingMount.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray MissingNames(int count)
{
    QByteArray uris;
    for (int i = 0; i < count; ++i)
        uris += "file:///nonexistent/clipstow/missing" + QByteArray::number(i) + ".png\r\n";
    return uris;
}

void AnswerWhileFilesLoad(benchmark::State &state)
{
    const bool stalled = state.range(0) == 1;
    StallingMount mount;
    if (stalled && !mount.Ready()) {
        state.SkipWithError("no FUSE here");
        return;
    }
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    const QByteArray uris = stalled
        ? QUrl::fromLocalFile(QString::fromStdString(mount.OpenStalls().native())).toEncoded()
        : MissingNames(100000);
    double worst = 0, loading = 0;
    for (auto _ : state) {
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("text/uri-list"), uris);
        const auto copied = Clock::now();
        QGuiApplication::clipboard()->setMimeData(mime);
        double slowest = std::chrono::duration<double, std::milli>(Clock::now() - copied).count();
        while (form.FilesLoading()) {
            const auto posted = Clock::now();
            bool handled = false;
            QMetaObject::invokeMethod(
                &form,
                [&] {
                    handled = true;
                    slowest = std::max(slowest,
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                },
                Qt::QueuedConnection);
            while (!handled)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        loading = std::chrono::duration<double, std::milli>(Clock::now() - copied).count();
        worst = std::max(worst, slowest);
        state.SetIterationTime(slowest / 1000.0);
    }
    state.counters["worst_answer_ms"] = worst;
    state.counters["list_ms"] = loading;
}

} // namespace

BENCHMARK(AnswerWhileFilesLoad)
    ->ArgName("stalled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
