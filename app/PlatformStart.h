// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <memory>
#include <string>

class DialogSeam;
class QWidget;

// Makes the application on the Qt platform chosen by WaitForDisplay ("xcb", "wayland", ...).
// Where Qt cannot load that platform's plugin or reach its display it would abort with a core
// dump; the process then ends instead with a sentence on stderr and status 1.
std::unique_ptr<QApplication> StartApplication(int &argc, char **argv, const std::string &platform);

// On a desktop where the window cannot keep itself above other windows (a native Wayland
// window), says so once in a box over the window; elsewhere does nothing.
void TellIfCannotStayOnTop(QWidget &window, DialogSeam &dialogs);
