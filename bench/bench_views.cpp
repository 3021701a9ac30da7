// SPDX-License-Identifier: GPL-3.0-or-later
// The batch save against writing the same bitmaps in a plain loop, and a full repaint of the
// thumbnail grid against one streaming read of the images it shows.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "codecs/Formats.h"
#include "codecs/pngwriter.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace {

// A screenshot-like image: flat panels, a gradient and noisy text-like strokes.
std::unique_ptr<TBitmap> Screenshot(int width, int height, unsigned seed)
{
    // Four bytes per pixel are assumed: the fourth byte of each pixel is set to 0 below.
    auto bitmap = std::make_unique<TBitmap>(width, height, pfDevice);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = row + x * 4;
            // The left quarter is a vertical gradient.
            if (x < width / 4) {
                pixel[0] = static_cast<std::uint8_t>(y * 255 / height);
                pixel[1] = 90;
                pixel[2] = static_cast<std::uint8_t>(255 - y * 255 / height);
            } else if ((y / 20) % 3 == 0 && random() % 5 == 0) {
                pixel[0] = pixel[1] = pixel[2] = 20;
            } else {
                pixel[0] = pixel[1] = pixel[2] = 0xF0;
            }
            pixel[3] = 0;
        }
    }
    return bitmap;
}

// Twenty parked 1920 × 1080 images, shared by both save benchmarks.
struct Batch {
    ScriptedDialogs dialogs;
    TForm1 form {dialogs, codecs::StandardFormats()};
    TForm2 form2 {form, dialogs};
    Batch()
    {
        // The main form is given its companion form before any image is parked.
        form.Form2 = &form2;
        for (unsigned i = 0; i < 20; ++i)
            form.ParkAndShow(Screenshot(1920, 1080, i));
    }
};

// Made on first use and ended before the application object, which the windows need.
std::unique_ptr<Batch> batchFixture;
// Built on first use, inside a benchmark, so the QApplication created in main already exists and
// the setup stays outside the timed loops.
Batch &Parked()
{
    if (!batchFixture)
        batchFixture = std::make_unique<Batch>();
    return *batchFixture;
}

void SavePlainLoop(benchmark::State &state)
{
    Batch &batch = Parked();
    for (auto _ : state) {
        // A fresh temporary directory per iteration. It is deleted with its files at the end of
        // the iteration, so no run overwrites an earlier one.
        QTemporaryDir dir;
        for (int i = 0; i < 20; ++i) {
            TPNGObject png;
            png.Assign(batch.form.ParkedImages->GetBitmap(i));
            png.SaveToFile((dir.path() + QStringLiteral("/%1.png").arg(i)).toStdString());
        }
    }
    // Twenty images per iteration, reported as a rate over the measured time.
    state.counters["images_per_s"] = benchmark::Counter(
        20.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SaveParkedImagesBatch(benchmark::State &state)
{
    Batch &batch = Parked();
    for (auto _ : state) {
        QTemporaryDir dir;
        // The handler must be queued before the menu action, because the save dialog opens inside
        // that call. The handler fills in the folder, picks saver index 2, presses the button and
        // returns the dialog's result.
        batch.dialogs.Queue([&](QDialog &) {
            batch.form2.SaveFolder->setText(dir.path());
            batch.form2.SetSaverItemIndex(2);
            batch.form2.TntButton2->click();
            return batch.form2.result();
        });
        batch.dialogs.Accept(); // the closing message
        batch.form.Saveparkedimages1Click();
        // An iteration that wrote any number of files other than 20 marks the case as failed.
        if (QDir(dir.path()).entryList(QDir::Files).size() != 20)
            state.SkipWithError("the batch did not write 20 files");
    }
    state.counters["images_per_s"] = benchmark::Counter(
        20.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Twenty-five parked 3840 × 2160 images, shown as thumbnails in a visible window.
struct Grid {
    ScriptedDialogs dialogs;
    TForm1 form {dialogs, codecs::StandardFormats()};
    Grid()
    {
        for (unsigned i = 0; i < 25; ++i)
            form.ParkAndShow(Screenshot(3840, 2160, i));
        // The window is resized and shown before thumbnail mode is switched on.
        form.resize(401, 325);
        form.show();
        form.HUMBS1Click();
        // Five rows of cells need more height than the default window leaves.
        form.resize(401, 5 * 77 + 30);
        // Lets pending layout and paint events finish before anything is timed.
        QCoreApplication::processEvents();
    }
};

std::unique_ptr<Grid> gridFixture;
Grid &Thumbnails()
{
    if (!gridFixture)
        gridFixture = std::make_unique<Grid>();
    return *gridFixture;
}

void GridFullRepaint(benchmark::State &state)
{
    Grid &grid = Thumbnails();
    int drawn = 0;
    for (auto _ : state)
        drawn = grid.form.ThumbGrid1->viewport()->grab().width();
    benchmark::DoNotOptimize(drawn);
}

void StreamingReadOf25(benchmark::State &state)
{
    Grid &grid = Thumbnails();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int i = 0; i < 25; ++i) {
            const TBitmap &image = grid.form.ParkedImages->GetBitmap(i);
            // Sums each image as 64-bit words from the first scan line. For one 3840 × 2160 image,
            // ByteSize() / 8 is 4,147,200 words when ByteSize() is 33,177,600 bytes.
            const auto *words = reinterpret_cast<const std::uint64_t *>(image.ScanLine(0));
            const std::size_t count = static_cast<std::size_t>(image.ByteSize()) / 8;
            for (std::size_t k = 0; k < count; ++k)
                sum += words[k];
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

// Few iterations and repetitions, because each iteration writes twenty files. Only the mean and
// spread are reported.
BENCHMARK(SavePlainLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(SaveParkedImagesBatch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(GridFullRepaint)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(StreamingReadOf25)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // The last argument 0 keeps a platform already set in the environment, and picks offscreen
    // only when none is set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Created before any benchmark runs, since the fixtures build widgets.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Fixtures are destroyed here, while app still exists.
    gridFixture.reset();
    batchFixture.reset();
    return 0;
}
