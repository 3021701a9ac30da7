// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QWidget>

// Shows the window, unminimised, raised and with the keyboard focus, for a user who started the
// program again. The token is the activation token a Wayland launcher gave that start (empty for
// none).
void BringToFront(QWidget &window, const QByteArray &token);
