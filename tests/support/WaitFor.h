// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Tests wait for the event they expect, never for a fixed time, so a loaded machine makes them
// slower but not red. The limit is generous because only a failing wait ever reaches it.
inline constexpr int PatientMilliseconds = 30000;

// Runs the event loop until the condition holds; false when the time is up. The loop sleeps
// between events, and a short tick wakes it to look again at what no event announces (another
// process's output, a file).
inline bool WaitFor(const std::function<bool()> &condition, int milliseconds = PatientMilliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
