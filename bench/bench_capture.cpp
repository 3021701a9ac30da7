// SPDX-License-Identifier: GPL-3.0-or-later
// From the moment another process takes the clipboard to the shown picture with its status line,
// for three kinds of 3840 × 2160 screenshot, against libpng decoding the same bytes alone; how
// long the window takes to answer while an owner that never answers is read; and the memory that
// parking twenty such captures costs.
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
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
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

// When the newest owner took the clipboard, as the X server stamped it: the selection time of the
// change notices it sends. The server's clock counts milliseconds of the monotonic clock (in 32
// bits), which steady_clock reads too, so the stamp is the owner's moment to a millisecond, before
// any notice reached the program.
class OwnerStamp
{
public:
    OwnerStamp()
        : m_connection(xcb_connect(nullptr, nullptr), xcb_disconnect)
    {
        xcb_connection_t *connection = m_connection.get();
        if (xcb_connection_has_error(connection))
            return;
        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present)
            return;
        m_notify = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        std::free(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        const char name[] = "CLIPBOARD";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_xfixes_select_selection_input(connection, root, atom->atom,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        std::free(atom);
        xcb_flush(connection);
        m_ready = true;
    }

    bool Ready() const { return m_ready; }

    // The moment of the newest change of owner noticed since the last call, or nothing.
    std::optional<Clock::time_point> Latest()
    {
        std::optional<std::uint32_t> stamp;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection.get())) {
            if ((event->response_type & 0x7F) == m_notify) {
                const auto *notice = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event);
                if (notice->owner != XCB_NONE)
                    stamp = notice->selection_timestamp;
            }
            std::free(event);
        }
        if (!stamp)
            return std::nullopt;
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t nowMs = std::int64_t {now.tv_sec} * 1000 + now.tv_nsec / 1000000;
        const std::uint32_t ago = static_cast<std::uint32_t>(nowMs) - *stamp;
        return Clock::time_point(std::chrono::milliseconds(nowMs - ago));
    }

private:
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> m_connection;
    std::uint8_t m_notify = 0;
    bool m_ready = false;
};

// The screenshot offered by another process; the clock starts at the X server's stamp of its
// taking the clipboard and stops when the capture handler has parked the picture and the view has
// repainted it. The previous owner is ended first and its going (a change too) handled.
void CopyToShown(benchmark::State &state, const Screenshot &shot)
{
    ScriptedDialogs dialogs;
    TForm1 form(dialogs, codecs::StandardFormats());
    form.show();
    if (form.ClipNote1->BackendName() != QLatin1String("x11")) {
        state.SkipWithError("not reading through our own X connection");
        return;
    }
    OwnerStamp stamp;
    if (!stamp.Ready()) {
        state.SkipWithError("no XFixes");
        return;
    }
    std::optional<ClipOwner> owner;
    ShownClock clock(form);
    clock.Measure(
        state, shot.bytes,
        [&] {
            owner.reset();
            RunEventsFor(std::chrono::milliseconds(100));
            stamp.Latest();
            owner.emplace(std::vector<std::pair<QString, QByteArray>> {{"image/png", shot.bytes}});
            return owner->Ready();
        },
        [&](Clock::time_point) { return stamp.Latest(); });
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

BENCHMARK(AnswerWhileOwnerStalls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(ParkTwentyMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    XServer server;
    if (!server.Running())
        return 2;
    QApplication app(argc, argv);
    if (Screenshots().size() != 3)
        return 2; // the screenshot set is built with the benchmarks (target screenshot_set)
    RegisterCaptureBenchmarks(CopyToShown);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
