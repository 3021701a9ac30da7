// SPDX-License-Identifier: GPL-3.0-or-later
// Against a headless GNOME Shell 43 with our extension: from the shell's copy of a 3840 × 2160 PNG
// to the picture shown by the window, against decoding the same bytes alone. The window sits on an
// X server of its own and reads the clipboard through the extension, as on a GNOME session.
#include "CaptureBench.h"
#include "support/GnomeShellSession.h"
#include "support/ScriptedDialogs.h"
#include "support/WindowSession.h"

#include <benchmark/benchmark.h>

namespace {

GnomeShellSession *shell = nullptr;

// The clock starts at a small Eval that puts bytes the shell already holds on its clipboard, so the
// trip of the megabytes into the shell is not counted; it stops when the capture handler has parked
// the picture and the view has repainted it. Two variants (one with a byte past the PNG's end,
// which decoders pass over) alternate, so every copy differs from the one before.
void CopyToShown(benchmark::State &state, const Screenshot &shot)
{
    const QString hold
        = QStringLiteral("const {GLib} = imports.gi; const b = GLib.base64_decode('%1');"
                         "globalThis._clipstowBench = [new GLib.Bytes(b), new GLib.Bytes((() => { "
                         "const c = new Uint8Array(b.length + 1); c.set(b); return c; })())]; 0");
    if (!shell->Eval(hold.arg(QString::fromLatin1(shot.bytes.toBase64())))) {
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
    const QString copy = QStringLiteral(
        "const {St} = imports.gi; St.Clipboard.get_default().set_content("
        "St.ClipboardType.CLIPBOARD, 'image/png', globalThis._clipstowBench[%1]); 0");
    int variant = 0;
    ShownClock clock(form);
    clock.Measure(state, shot.bytes, [&] {
        variant = 1 - variant;
        return shell->Eval(copy.arg(variant)).has_value();
    });
}

} // namespace

int main(int argc, char **argv)
{
    return RunOnGnome(argc, argv, [&](GnomeShellSession &session) {
        shell = &session;
        return RunCaptureBenchmarks(argc, argv, CopyToShown);
    });
}
