// SPDX-License-Identifier: GPL-3.0-or-later
// How long an event posted to the window waits to be handled while a copied file list loads: a
// list of a hundred thousand names that are all missing, and a file on a mount that never answers
// (the list then waits out the file's whole deadline). The lists are copied by xclip on a real X
// server of their own, so the window reads them as it reads any copy.
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/ScriptedDialogs.h"
#include "support/StallingMount.h"
#include "support/XClip.h"
#include "support/XServer.h"

#include <QApplication>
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
        if (!OfferWithXclip(QStringLiteral("text/uri-list"), uris)) {
            state.SkipWithError("xclip did not take the clipboard");
            return;
        }
        // From the copy on, through the handler, until the list has loaded.
        const auto copied = Clock::now();
        double slowest = 0;
        bool seen = false;
        while (!seen || form.FilesLoading()) {
            seen = seen || form.FilesLoading();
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
    XServer server;
    if (!server.Running())
        return 2;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
