// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>

namespace screenshots {

// How many different desktops the set holds.
inline constexpr int SceneCount = 8;

// A short name for scene index (0 … SceneCount − 1), used in the file names of the set.
QString SceneName(int index);

// Scene index rendered as a screenshot of width × height pixels (the layout is made for a
// 1920-pixel-wide screen and scaled, as a desktop scaled for a high-density screen would be).
// Needs a QApplication; the result is in QImage::Format_RGB32.
QImage RenderScene(int index, int width, int height);

} // namespace screenshots
