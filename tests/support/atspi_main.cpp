// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBus.h"
#include "TestMain.h"
#include "XServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// End-to-end tests that read the window as a screen reader does: over AT-SPI, on an X server and
// a session bus of their own, from which the accessibility bus and its registry are started.
int main(int argc, char **argv)
{
    if (int status = 0; ListedTestsOnly(argc, argv, status))
        return status;
    XServer server;
    // Before anything in the process opens the bus: the address is read once.
    SessionBus bus;
    if (!server.Running() || !bus.Running()) {
        std::fprintf(stderr, "Xvfb or the session bus did not start\n");
        return 2;
    }
    unsetenv("AT_SPI_BUS_ADDRESS");
    // Qt offers its windows to assistive technology only when the desktop asks for it.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    QApplication app(argc, argv);
    return RunAllTests(argc, argv);
}
