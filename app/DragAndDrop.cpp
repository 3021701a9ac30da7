// SPDX-License-Identifier: GPL-3.0-or-later
#include "DragAndDrop.h"

#include "ClipboardFormats.h"
#include "DropIn.h"
#include "ErrorReport.h"
#include "Unit1.h"
#include "components/DragOut.h"

void EnableDragAndDrop(TForm1 &form, DialogSeam &dialogs, const graphics::FormatRegistry &formats)
{
    auto *out = new DragOut(&form);
    // The marker goes with every drag: a receiver that puts our picture on the clipboard, or a
    // clipboard manager that keeps it, does not have it parked a second time.
    const ClipboardContent marker = {{OwnerMarkerTarget, QByteArray("1")}};
    form.TntImage1->OnStartDrag = [&form, &dialogs, out, marker] {
        Guarded(dialogs, &form,
            [&] { out->Start(*form.TntImage1, form.TntImage1->Picture.Bitmap(), marker); })();
    };
    form.ThumbGrid1->OnStartDrag = [&form, &dialogs, out, marker](TDrawGrid &, int col, int row) {
        const int index = row * form.ThumbGrid1->ColCount() + col;
        if (index >= form.ParkedImages->Count())
            return false;
        Guarded(dialogs, &form, [&] {
            // A copy: the list may change while the drag runs its loop.
            const TBitmap parked = form.ParkedImages->GetBitmap(index);
            out->Start(*form.ThumbGrid1->viewport(), parked, marker);
        })();
        return true;
    };
    new DropIn(form, formats,
        [note = form.ClipNote1](SnapshotPtr snapshot) { note->Deliver(std::move(snapshot)); });
}
