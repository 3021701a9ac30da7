// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DialogSeam.h"
#include "graphics/FormatRegistry.h"

class TForm1;

// Lets the shown picture and the grid's thumbnails be dragged out of the window, and image files
// and image data be dropped onto it to be parked as a copy of them would be. Errors in the
// handlers go to the window's error box through dialogs; formats must outlive the window.
void EnableDragAndDrop(TForm1 &form, DialogSeam &dialogs, const graphics::FormatRegistry &formats);
