// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WaitFor.h"
#include "components/clipboard/ClipboardBackend.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A clipboard backend whose snapshots are kept in arrival order. The chooser asks for whichever
// of `wanted` are offered, as the capture handler asks for the targets it will decode.
struct BackendRecorder {
    std::unique_ptr<ClipboardBackend> backend;
    std::vector<SnapshotPtr> seen;
    std::atomic<int> chooserCalls {0};

    explicit BackendRecorder(std::unique_ptr<ClipboardBackend> made)
        : backend(std::move(made))
    { }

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

    // Waits until the snapshot seen last carries these bytes of the target.
    bool WaitLast(const QString &target, const QByteArray &bytes)
    {
        return WaitFor([&] { return !seen.empty() && seen.back()->Bytes(target) == bytes; });
    }
    // For copies numbered 1, 2, 3...: true when the numbers seen rose, so came in order and
    // none twice, and ended with `before` and then `last`.
    bool RoseTo(const QString &target, int before, int last) const
    {
        std::vector<int> numbers;
        for (const SnapshotPtr &snapshot : seen)
            numbers.push_back(snapshot->Bytes(target).toInt());
        return std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>())
            == numbers.end()
            && numbers.size() >= 2 && numbers[numbers.size() - 2] == before
            && numbers.back() == last;
    }
};
