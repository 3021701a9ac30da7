// SPDX-License-Identifier: GPL-3.0-or-later
// Drops onto the window: what is taken, what is refused, and that what is taken is parked as the
// same content copied would be.
#include "FormFixture.h"
#include "app/ClipboardFormats.h"
#include "app/DropIn.h"
#include "codecs/pngwriter.h"
#include "support/WaitFor.h"
#include "components/BitmapImage.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>

namespace {

// Appends each chunk that encodePng passes to the callback in turn, so the array ends up as the
// whole PNG however the encoder splits its output.
QByteArray pngOf(const TBitmap &bitmap)
{
    QByteArray bytes;
    codecs::encodePng(bitmap, [&bytes](const void *data, std::size_t size) {
        bytes.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
    });
    return bytes;
}

// A w × h picture whose every pixel differs from its neighbours.
TBitmap Pattern(int w, int h)
{
    // The bitmap is 24-bit, so pixel x of a row takes the three bytes from x * 3 to x * 3 + 2.
    TBitmap bitmap(w, h, PixelFormat::pf24bit);
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Each value is cast to a byte, so large coordinates wrap modulo 256. For example, x =
            // 40 gives 280, which is stored as 24. Pixel (2, 1) gets 14, 11 and 3.
            row[x * 3] = static_cast<std::uint8_t>(x * 7);
            row[x * 3 + 1] = static_cast<std::uint8_t>(y * 11);
            row[x * 3 + 2] = static_cast<std::uint8_t>(x + y);
        }
    }
    return bitmap;
}

QImage Rgb(const TBitmap &bitmap)
{
    // Both sides of a comparison are brought to the same 32-bit RGB format, so that QImage
    // equality depends on pixel colours alone.
    return BitmapImage(bitmap).convertToFormat(QImage::Format_RGB32);
}

class DropIn_ : public FormFixture
{
protected:
    // Holds the image files that FileUri writes, so drop data can name real local files.
    QTemporaryDir dir;

    // Writes the bitmap as a PNG into dir and returns its file URL encoded as bytes, ready to be a
    // text/uri-list entry. The caller adds the "\r\n" line end. A failed open fails the test, but
    // the URL is still returned.
    QByteArray FileUri(const QString &name, const TBitmap &content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(content));
        return QUrl::fromLocalFile(path).toEncoded();
    }

    // Enters the window with the data and drops it there, as Qt hands a drag from outside to
    // the window; true when the window took it. The queued parking runs before this returns.
    bool Drop(const QMimeData &data)
    {
        const QPoint at(50, 50);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form.get(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form.get(), &move);
        EXPECT_EQ(enter.isAccepted(), move.isAccepted());
        if (!move.isAccepted()) {
            // A refused drag gets a leave event and never a drop, as when Qt's target turns a drag
            // away.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(form.get(), &leave);
            return false;
        }
        // Of the copy and move actions offered, the window must pick copy; with a move, the source
        // could delete what it handed over.
        EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form.get(), &drop);
        // Lets the queued parking run, so callers can check the parked list as soon as Drop
        // returns.
        QCoreApplication::processEvents();
        return drop.isAccepted();
    }
};

} // namespace

TEST_F(DropIn_, OnlyWhatACopyWouldParkIsTaken)
{
    const QByteArray png = pngOf(Pattern(3, 2));
    const QByteArray imageFile = FileUri("a.PNG", Pattern(3, 2));
    // notes.txt is never created; only its URL is used.
    const QByteArray textFile = QUrl::fromLocalFile(dir.filePath("notes.txt")).toEncoded();
    struct Case {
        const char *what;
        QList<QPair<QString, QByteArray>> offered;
        bool taken;
    };
    // A URI list is taken when any named local file is an image, even after a text entry. A remote
    // .png address is refused. A valid PNG is refused once the owner marker comes with it.
    const Case cases[] = {
        {"PNG data", {{"image/png", png}}, true},
        {"BMP data", {{"image/bmp", "BM"}}, true},
        {"JPEG data", {{"image/jpeg", "\xFF\xD8"}}, true},
        {"a GIF picture", {{"image/gif", "GIF89a"}}, true},
        {"a metafile", {{"image/x-emf", "\x01"}}, true},
        {"an image file", {{"text/uri-list", imageFile + "\r\n"}}, true},
        {"an image file after a text file",
            {{"text/uri-list", textFile + "\r\n" + imageFile + "\r\n"}}, true},
        {"text", {{"text/plain", "hello"}}, false},
        {"a text file", {{"text/uri-list", textFile + "\r\n"}}, false},
        {"a web address", {{"text/uri-list", "https://example.org/a.png\r\n"}}, false},
        {"a picture of an HTML page", {{"text/html", "<img src=a.png>"}}, false},
        {"our own drag", {{"image/png", png}, {OwnerMarkerTarget, "1"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh QMimeData, so formats offered in one case do not carry over to
        // the next.
        QMimeData data;
        for (const auto &[target, bytes] : c.offered)
            data.setData(target, bytes);
        // The predicate is checked on its own against the standard formats, then through a full
        // drag. The two must agree.
        EXPECT_EQ(DropParkable(data, codecs::StandardFormats()), c.taken);
        EXPECT_EQ(Drop(data), c.taken);
    }
}

TEST_F(DropIn_, DroppedDataIsParkedWithWatchingOnOrOff)
{
    for (bool watching : {true, false}) {
        SCOPED_TRACE(watching ? "watching" : "not watching");
        // Each trigger flips ClipNote1->Active, so the test triggers it only when the state
        // differs from the one this pass wants.
        if (form->ClipNote1->Active != watching)
            form->Watchclipboard1->trigger();
        const int before = form->ParkedImages->Count();
        const TBitmap picture = Pattern(5, 4);
        QMimeData data;
        // Text is offered next to the PNG; the image is still taken.
        data.setData("text/plain", "ignored");
        data.setData("image/png", pngOf(picture));
        ASSERT_TRUE(Drop(data));
        ASSERT_EQ(form->ParkedImages->Count(), before + 1);
        // CurrentPos counts from 1, so the new entry at index before sits at position before + 1
        // and is the one shown.
        EXPECT_EQ(form->CurrentPos, before + 1);
        EXPECT_EQ(Rgb(form->ParkedImages->GetBitmap(before)), Rgb(picture));
        EXPECT_EQ(form->ClipNote1->Active, watching); // a drop switches nothing on
    }
}

TEST_F(DropIn_, DroppedFilesAreParkedInListOrderWithTheBar)
{
    // The fixture starts with watching on, so one trigger turns it off.
    form->Watchclipboard1->trigger(); // off: a drop is asked for, it is parked all the same
    ASSERT_FALSE(form->ClipNote1->Active);
    // Three names, with readme.txt between the images. The text file is never written.
    const QByteArray list = FileUri("one.png", Pattern(7, 3)) + "\r\n"
        + QUrl::fromLocalFile(dir.filePath("readme.txt")).toEncoded() + "\r\n"
        + FileUri("two.png", Pattern(2, 9)) + "\r\n";
    QMimeData data;
    data.setData("text/uri-list", list);
    ASSERT_TRUE(Drop(data));
    // Files may be read off the window's thread: the list is done when the bar is back at 0.
    ASSERT_TRUE(WaitFor([&] { return form->ParkedImages->Count() == 2 && form->PB1->value() == 0; }));
    EXPECT_EQ(Rgb(form->ParkedImages->GetBitmap(0)), Rgb(Pattern(7, 3)));
    EXPECT_EQ(Rgb(form->ParkedImages->GetBitmap(1)), Rgb(Pattern(2, 9)));
    EXPECT_EQ(form->CurrentPos, 2);
    // The bar counts every listed name, so its maximum is 3, although only 2 images are parked.
    EXPECT_EQ(form->PB1->maximum(), 3);
    EXPECT_EQ(form->PB1->value(), 0);
}

TEST_F(DropIn_, AShownGridIsLaidOutAgainAfterADrop)
{
    form->show();
    // HUMBS1 shows the thumbnail grid.
    form->HUMBS1->trigger();
    ASSERT_TRUE(form->ThumbGrid1->isVisible());
    form->ParkedImages->Clear();
    for (int i = 0; i < 5; ++i) // one short of a second row
        form->ParkedImages->AddBitmap(std::make_unique<TBitmap>(Pattern(4, 4)));
    // Lays out the grid for the 5 entries parked directly, before any drop.
    form->FormResize();
    ASSERT_EQ(form->ThumbGrid1->RowCount(), 2);
    QMimeData data;
    data.setData("image/png", pngOf(Pattern(3, 3)));
    ASSERT_TRUE(Drop(data));
    EXPECT_EQ(form->ParkedImages->Count(), 6);
    // The drop must update RowCount without a manual FormResize. It stays 2 at 6 entries.
    EXPECT_EQ(form->ThumbGrid1->RowCount(), 2);
    // Four more drops bring the list to 10 entries, which needs a third row.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Drop(data));
    EXPECT_EQ(form->ThumbGrid1->RowCount(), 3);
}

TEST_F(DropIn_, NothingIsTakenWhileAModalBoxIsOpen)
{
    // With one image parked, "Clear parked images" asks for confirmation before clearing.
    form->ParkAndShow(std::make_unique<TBitmap>(Pattern(2, 2)));
    bool refused = false;
    // "Clear parked images" asks first; while its box is up, a drop comes in.
    dialogs.Queue([&](QDialog &box) {
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        EXPECT_EQ(QApplication::activeModalWidget(), &box);
        QMimeData data;
        data.setData("image/png", pngOf(Pattern(3, 3)));
        refused = !Drop(data);
        box.hide();
        // Answering No keeps the one parked image, so any increase in the count could only come
        // from the drop.
        return static_cast<int>(QMessageBox::No);
    });
    form->Clearparkedimages1->trigger();
    EXPECT_TRUE(refused);
    EXPECT_EQ(form->ParkedImages->Count(), 1);
    // Once it is closed, the same drop is taken.
    QMimeData data;
    data.setData("image/png", pngOf(Pattern(3, 3)));
    EXPECT_TRUE(Drop(data));
    EXPECT_EQ(form->ParkedImages->Count(), 2);
}
