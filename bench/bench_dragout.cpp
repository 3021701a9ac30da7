// SPDX-License-Identifier: GPL-3.0-or-later
// What a drag of a 3840 × 2160 screenshot out of the window costs: on the window's thread, the
// small picture the pointer carries; on the worker that starts with the drag, the PNG receivers
// get (and the file behind the URI).
#include "ScreenshotPng.h"
#include "codecs/pngwriter.h"
#include "components/BitmapImage.h"
#include "components/DragOut.h"
#include "components/thumbgrid.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

const TBitmap &screenshot()
{
    static const TBitmap shot = BitmapFromImage(QImage::fromData(ScreenshotPng(), "PNG"));
    return shot;
}

void BM_DragPicture(benchmark::State &state)
{
    const TBitmap &shot = screenshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(TThumbGrid::BitmapThumbnail(shot, DragOut::ThumbnailSize));
}

void BM_DragPng(benchmark::State &state)
{
    const TBitmap &shot = screenshot();
    for (auto _ : state) {
        QByteArray png;
        codecs::encodePng(shot, [&png](const void *data, std::size_t size) {
            png.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
        });
        benchmark::DoNotOptimize(png.data());
    }
}

} // namespace

BENCHMARK(BM_DragPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The screenshot is drawn with text, which needs an application.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
