// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

// Every modal box and dialog of a window opens through here, so tests can answer them without a
// nested event loop. The default runs them for real.
class DialogSeam
{
public:
    virtual ~DialogSeam() = default;
    // Returns what exec() returns: the pressed standard button for a QMessageBox, the dialog
    // code for other dialogs.
    virtual int Run(QDialog &dialog) { return dialog.exec(); }
};
