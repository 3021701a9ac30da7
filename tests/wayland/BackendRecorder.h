#pragma once

#include "components/clipboard/WaylandBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// A Wayland backend whose snapshots are kept in arrival order. The chooser asks for whichever
// of `wanted` are offered, as the capture handler asks for the targets it will decode.
struct BackendRecorder {
    std::unique_ptr<ClipboardBackend> backend = MakeWaylandBackend();
    std::vector<SnapshotPtr> seen;
    std::atomic<int> chooserCalls {0};

    void Start(const QStringList &wanted)
    {
        backend->Start(
            [this, wanted](const QStringList &offered) {
                ++chooserCalls;
                QStringList asked;
                for (const QString &type : wanted) {
                    if (offered.contains(type))
                        asked.append(type);
                }
                return asked;
            },
            [this](SnapshotPtr snapshot) { seen.push_back(std::move(snapshot)); });
    }
};

inline bool WaitFor(const std::function<bool()> &condition, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets the compositor deliver whatever is on its way, so a report that should not come has had
// its chance.
inline void Settle(int milliseconds = 300)
{
    WaitFor([] { return false; }, milliseconds);
}
