// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names the program to the desktop and keeps Qt's own remembered state inside the process.
// Call once, after the QApplication exists and before any window or dialog is made.
void SetUpApplication();
