// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <QObject>

// The clipboard as Qt's own QClipboard sees it, read on the GUI thread. Used where no background
// reader exists: on a Wayland desktop without a data-control protocol Qt hears of a change only
// when our window gains the focus, and on the offscreen platform the clipboard lives inside the
// process, so a read there never waits on another program.
class QtBackend : public ClipboardBackend
{
public:
    QtBackend();
    ~QtBackend() override;

    void Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching) override;
    void Offer(ClipboardContent content) override;
    const char *Name() const override { return "qt"; }

private:
    QObject m_context; // ends the connection to QClipboard with the backend
    TargetChooser m_chooser;
    ChangeHandler m_onChange;
    WatchState m_watching;

    void changed();
};
