// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestMain.h"
#include "XServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

// End-to-end tests talk to a real X server of their own; listing them needs none.
int main(int argc, char **argv)
{
    if (int status = 0; ListedTestsOnly(argc, argv, status))
        return status;
    XServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    QApplication app(argc, argv);
    return RunAllTests(argc, argv);
}
