// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the screenshot set (see tools/screenshots/README.md) as PNG files into a folder.
#include "screenshots/ScreenshotSet.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_screenshot_set OUTDIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QString folder
            = QStringLiteral("%1/%2x%3").arg(out).arg(size.width()).arg(size.height());
        if (!QDir().mkpath(folder))
            return 1;
        for (int scene = 0; scene < screenshots::SceneCount; ++scene) {
            const QString name = QStringLiteral("%1/%2-%3.png")
                                     .arg(folder)
                                     .arg(scene, 2, 10, QLatin1Char('0'))
                                     .arg(screenshots::SceneName(scene));
            // Quality 80 is zlib level 1: the set is only read back, and quickly made.
            if (!screenshots::RenderScene(scene, size.width(), size.height()).save(name, "PNG", 80))
                return 1;
        }
    }
    return 0;
}
