// Against a headless GNOME Shell 43 with our extension: from the shell's copy of a 3840 × 2160 PNG
// to the picture shown by the window, against decoding the same bytes alone. The window sits on an
// X server of its own and reads the clipboard through the extension, as on a GNOME session.
#include "ScreenshotPng.h"
#include "app/Application.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/GnomeShellSession.h"
#include "support/ScriptedDialogs.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
GnomeShellSession *shell = nullptr;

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

// The clock starts at a small Eval that puts bytes the shell already holds on its clipboard, so the
// trip of the megabytes into the shell is not counted; it stops when the capture handler has parked
// the picture and the view has repainted it. Two variants (one with a byte past the PNG's end,
// which decoders pass over) alternate, so every copy differs from the one before.
void CopyToShown(benchmark::State &state)
{
    const QString hold
        = QStringLiteral("const {GLib} = imports.gi; const b = GLib.base64_decode('%1');"
                         "globalThis._clipstowBench = [new GLib.Bytes(b), new GLib.Bytes((() => { "
                         "const c = new Uint8Array(b.length + 1); c.set(b); return c; })())]; 0");
    if (!shell->Eval(hold.arg(QString::fromLatin1(Png().toBase64())))) {
        state.SkipWithError("the shell did not take the picture");
        return;
    }
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    if (form.ClipNote1->BackendName() != QLatin1String("gnome")) {
        state.SkipWithError("the window does not read through the extension");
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
    const QString copy = QStringLiteral(
        "const {St} = imports.gi; St.Clipboard.get_default().set_content("
        "St.ClipboardType.CLIPBOARD, 'image/png', globalThis._clipstowBench[%1]); 0");
    int variant = 0;
    for (auto _ : state) {
        const auto copied = Clock::now();
        if (!shell->Eval(copy.arg(variant))) {
            state.SkipWithError("the shell did not copy");
            return;
        }
        variant = 1 - variant;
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
BENCHMARK(CopyToShown)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5)
    ->Repetitions(3);

int main(int argc, char **argv)
{
    XServer server;
    if (!server.Running())
        return 2;
    unsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    SetUpApplication();
    GnomeShellSession session(GNOME_EXTENSION_LEGACY);
    const std::string socket = session.WaylandSocket();
    if (!session.Running() || socket.empty())
        return 2;
    shell = &session;
    // A GNOME Wayland session as Clipstow sees it at start.
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
