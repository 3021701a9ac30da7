// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Tells assistive technology what the window's own drawn controls are: the view is an image and
// the thumbnail grid a table, where Qt would call both a plain panel. Call once the QApplication
// exists; calling again changes nothing.
void InstallAccessibleRoles();
