// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SwaySession.h"
#include "support/TestMain.h"
#include "support/WindowSession.h"

// Runs the tests with the window on headless sway's XWayland, as the program runs there.
int main(int argc, char **argv)
{
    if (int status = 0; ListedTestsOnly(argc, argv, status))
        return status;
    return RunOnSway(argc, argv, [&](SwaySession &) { return RunAllTests(argc, argv); });
}
