// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChooseBackend.h"

#include "QtBackend.h"
#include "X11Backend.h"
#include "components/clipboard/GnomeBackend.h"
#include "components/clipboard/WaylandBackend.h"

#include <QGuiApplication>

namespace {

bool waylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

} // namespace

BackendChoice ChooseBackend()
{
    const QString platform = QGuiApplication::platformName();
    // Offscreen and minimal keep the clipboard inside the process: nobody else can reach it.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {std::make_unique<QtBackend>(), false};
    if (waylandSession()) {
        if (auto backend = MakeWaylandBackend())
            return {std::move(backend), false};
        // GNOME offers no data-control protocol; our shell extension stands in where enabled.
        bool nameTaken = false;
        if (auto backend = MakeGnomeBackend(&nameTaken))
            return {std::move(backend), false};
        return {std::make_unique<QtBackend>(), true, nameTaken};
    }
    if (auto backend = MakeX11Backend())
        return {std::move(backend), false};
    return {std::make_unique<QtBackend>(), false};
}
