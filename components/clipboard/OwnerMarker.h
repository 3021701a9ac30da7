// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The target that marks clipboard content this program put there itself, so that a copy-back
// coming round again (from our own backend, or from a clipboard manager that kept the marker) is
// recognised and not parked again. The shell extension carries the same name.
inline const QString OwnerMarkerTarget = QStringLiteral("application/x-clipstow-owner");
