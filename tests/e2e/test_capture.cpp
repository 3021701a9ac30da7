// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/ClipOwner.h"
#include "support/QtPrinters.h"
#include "support/ScriptedDialogs.h"
#include "support/XClip.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

QImage Picture(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, Qt::black); // a corner to tell the orientation by
    return image;
}

QByteArray Encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString FileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

class Capture : public testing::Test
{
protected:
    ScriptedDialogs dialogs;
    TForm1 form {dialogs, codecs::StandardFormats()};
    QTemporaryDir dir;

    int handled = 0; // changes the capture handler has finished with

    Capture()
    {
        const auto capture = form.ClipNote1->OnClipboardChange;
        form.ClipNote1->OnClipboardChange = [this, capture](QObject *sender) {
            capture(sender);
            ++handled;
        };
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, PatientMilliseconds));
    }

    bool WaitParked(int count)
    {
        return WaitFor([&] { return form.ParkedImages->Count() >= count; });
    }
    // Changes are handled one after another in order: once the handler is done with one and the
    // files it named have loaded, all it did for it is there to check, and nothing of it can
    // come later.
    bool WaitHandled(int count)
    {
        return WaitFor([&] { return handled >= count && !form.FilesLoading(); });
    }

    TColor ShownPixel(int x, int y) { return form.TntImage1->Picture.Bitmap().Pixel(x, y); }

    QString SaveFile(const QString &name, const QImage &image, const char *format)
    {
        const QString path = dir.filePath(name);
        image.save(path, format);
        return path;
    }
};

} // namespace

TEST_F(Capture, PngCopyIsParkedAndShown)
{
    ASSERT_TRUE(
        OfferWithXclip("image/png", Encoded(Picture(40, 30, QColor(0x20, 0x80, 0xC0)), "PNG")));
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(form.CurrentPos, 1);
    const TBitmap &shown = form.TntImage1->Picture.Bitmap();
    EXPECT_EQ(shown.Width(), 40);
    EXPECT_EQ(shown.Height(), 30);
    EXPECT_EQ(shown.GetPixelFormat(), pfDevice);
    EXPECT_EQ(ShownPixel(0, 0), 0x000000u);
    EXPECT_EQ(ShownPixel(39, 29), 0x2080C0u);
    EXPECT_EQ(form.sbarPanel0->text(), "1 of 1");
    EXPECT_EQ(form.sbarPanel1->text(), "  40 x 30 [40 x 30] pixels");
}

TEST_F(Capture, BmpCopyIsParked)
{
    ASSERT_TRUE(
        OfferWithXclip("image/bmp", Encoded(Picture(17, 9, QColor(0xFF, 0x10, 0x10)), "BMP")));
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(ShownPixel(16, 8), 0xFF1010u);
    EXPECT_EQ(ShownPixel(0, 0), 0x000000u);
}

TEST_F(Capture, GifAloneParksItsFirstFrameOnWhite)
{
    // ImageMagick writes a two-frame GIF whose first frame is transparent but for a red square.
    const QString gif = dir.filePath("two.gif");
    ASSERT_EQ(QProcess::execute("convert",
                  {"-size", "20x10", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 4,4",
                      "-size", "20x10", "xc:blue", gif}),
        0);
    QFile file(gif);
    file.open(QIODevice::ReadOnly);
    ASSERT_TRUE(OfferWithXclip("image/gif", file.readAll()));
    ASSERT_TRUE(WaitParked(1));
    const TBitmap &shown = form.TntImage1->Picture.Bitmap();
    EXPECT_EQ(shown.Width(), 20);
    EXPECT_EQ(shown.Height(), 10);
    EXPECT_EQ(ShownPixel(2, 2), 0xFF0000u);
    EXPECT_EQ(ShownPixel(15, 8), 0xFFFFFFu);
}

TEST_F(Capture, TextAloneParksNothing)
{
    ASSERT_TRUE(OfferWithXclip("text/plain", "just words"));
    ASSERT_TRUE(WaitHandled(1));
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Capture, FileManagerCopiesParkTheImagesInListOrder)
{
    const QString png = SaveFile("a.png", Picture(11, 5, Qt::green), "PNG");
    const QString bmp = SaveFile("B.BMP", Picture(12, 5, Qt::blue), "BMP");
    const QString jpg = SaveFile("c.jpg", Picture(13, 5, Qt::white), "JPG");
    const QString text = dir.filePath("notes.txt");
    QFile(text).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("folder.png");
    const QStringList files = {png, text, bmp, dir.filePath("folder.png"), jpg};

    const auto check = [&](int already) {
        ASSERT_TRUE(WaitHandled(already / 3 + 1));
        EXPECT_EQ(form.ParkedImages->Count(), already + 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(form.ParkedImages->GetBitmap(already + i).Width(), 11 + i);
        EXPECT_EQ(form.CurrentPos, already + 3);
        EXPECT_EQ(form.PB1->value(), 0);
        EXPECT_EQ(form.PB1->maximum(), 5);
    };

    QByteArray uris;
    for (const QString &file : files)
        uris += FileUri(file).toUtf8() + "\r\n";
    ASSERT_TRUE(OfferWithXclip("text/uri-list", uris));
    check(0);

    ASSERT_TRUE(
        OfferWithXclip("x-special/gnome-copied-files", "copy\n" + uris.replace("\r\n", "\n")));
    check(3);
}

TEST_F(Capture, ABitmapOfferedWithFilesIsParkedFirst)
{
    const QString png = SaveFile("file.png", Picture(21, 4, Qt::green), "PNG");
    ClipOwner owner({{"image/png", Encoded(Picture(50, 4, Qt::red), "PNG")},
        {"text/uri-list", FileUri(png).toUtf8() + "\r\n"}});
    ASSERT_TRUE(owner.Ready());
    ASSERT_TRUE(WaitParked(2));
    EXPECT_EQ(form.ParkedImages->GetBitmap(0).Width(), 50);
    EXPECT_EQ(form.ParkedImages->GetBitmap(1).Width(), 21);
    EXPECT_EQ(form.CurrentPos, 2);
}

TEST_F(Capture, NothingIsParkedWhileWatchingIsOff)
{
    form.Watchclipboard1->trigger();
    ClipOwner unwatched({{"image/png", Encoded(Picture(8, 8, Qt::red), "PNG")}});
    ASSERT_TRUE(unwatched.Ready());
    // The clipboard is read one change after another: once the next owner is asked for its
    // list, the change before has been handed to the window, which drops it while not watching.
    ClipOwner next({{"text/plain", QByteArray("next")}});
    ASSERT_TRUE(next.Ready());
    ASSERT_TRUE(next.WaitAsked("TARGETS"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_EQ(handled, 0);

    form.Watchclipboard1->trigger();
    ASSERT_TRUE(OfferWithXclip("image/png", Encoded(Picture(9, 8, Qt::red), "PNG")));
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(form.ParkedImages->Count(), 1);
    EXPECT_EQ(form.TntImage1->Picture.Bitmap().Width(), 9);
    EXPECT_EQ(ShownPixel(8, 7), 0xFF0000u);
}

TEST_F(Capture, CopyBackIsReadByOthersAndNotParkedAgain)
{
    ASSERT_TRUE(
        OfferWithXclip("image/png", Encoded(Picture(24, 16, QColor(0x11, 0x22, 0x33)), "PNG")));
    ASSERT_TRUE(WaitParked(1));
    form.Rotateimageright1->trigger(); // what goes back is the shown, edited picture
    form.FormKeyDown(13);
    const auto ours
        = [] { return ReadWithXclip("TARGETS").contains("application/x-clipstow-owner"); };
    ASSERT_TRUE(WaitFor(ours));
    const QImage back = QImage::fromData(ReadWithXclip("image/png"), "PNG");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(16, 24));
    EXPECT_EQ(back.pixelColor(15, 0), QColor(Qt::black)); // the dark corner turned to the top right
    EXPECT_EQ(back.pixelColor(0, 23), QColor(0x11, 0x22, 0x33));

    // Another program's copy after ours is the next image: ours did not come in between.
    const auto copyAfter = [&](int width, int parked) {
        ASSERT_TRUE(OfferWithXclip("image/png", Encoded(Picture(width, 3, Qt::red), "PNG")));
        ASSERT_TRUE(WaitParked(parked));
        EXPECT_EQ(form.ParkedImages->Count(), parked);
        EXPECT_EQ(form.ParkedImages->GetBitmap(parked - 1).Width(), width);
    };
    copyAfter(5, 2);

    // Double-click copies back too, without parking.
    form.TntImage1DblClick();
    ASSERT_TRUE(WaitFor(ours));
    copyAfter(6, 3);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Capture, MisbehavingOwnersParkNothingAndLeaveTheProgramWorking)
{
    ASSERT_TRUE(OfferWithXclip("image/png", QByteArray("\x89PNG\r\n\x1a\n garbage follows", 24)));
    ASSERT_TRUE(WaitHandled(1));
    // Each owner is held until its read has failed and the window is done with that change.
    {
        ClipOwner dying({{"image/png", Encoded(Picture(8, 8, Qt::red), "PNG")}}, {"--die"});
        ASSERT_TRUE(dying.Ready());
        ASSERT_TRUE(dying.WaitAsked("image/png"));
    } // gone mid-read: its change is over, with nothing for the window to handle
    {
        // Slower than the deadline for one change.
        ClipOwner slow({{"image/png", QByteArray("not a png at all")}}, {"--stall", "3000"});
        ASSERT_TRUE(slow.Ready());
        ASSERT_TRUE(slow.WaitAsked("image/png"));
        ASSERT_TRUE(WaitHandled(2));
    }
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_TRUE(OfferWithXclip("image/png", Encoded(Picture(7, 7, Qt::red), "PNG")));
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(form.ParkedImages->Count(), 1);
}

TEST_F(Capture, AMetafileAloneIsParkedAtItsSizeOnWhite)
{
    QFile file(QStringLiteral(SOURCE_DIR "/tests/codecs/fixtures/metafile/shapes.emf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ClipOwner owner({{"image/x-emf", file.readAll()}});
    ASSERT_TRUE(owner.Ready());
    ASSERT_TRUE(WaitParked(1));
    const TBitmap &shown = form.TntImage1->Picture.Bitmap();
    EXPECT_EQ(shown.Width(), 162);
    EXPECT_EQ(shown.Height(), 121);
    EXPECT_EQ(shown.GetPixelFormat(), pfDevice);
    EXPECT_EQ(ShownPixel(2, 2), 0xFFFFFFu);
    EXPECT_EQ(ShownPixel(45, 38), 0xFF0000u); // inside the red triangle
}

TEST_F(Capture, AnUnreadablePictureEndsTheHandlingOfThatChange)
{
    // A broken GIF offered with a file list: the file list is not looked at.
    const QString png = SaveFile("file.png", Picture(21, 4, Qt::green), "PNG");
    ClipOwner owner({{"image/gif", QByteArray("GIF89a broken")},
        {"text/uri-list", FileUri(png).toUtf8() + "\r\n"}});
    ASSERT_TRUE(owner.Ready());
    ASSERT_TRUE(WaitHandled(1));
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Capture, AListWithoutLocalFilesParksNothingAndLeavesTheBarIdle)
{
    ASSERT_TRUE(OfferWithXclip("text/uri-list", "https://example.org/picture.png\r\n"));
    ASSERT_TRUE(WaitHandled(1));
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_EQ(form.PB1->value(), 0);
    EXPECT_NE(form.PB1->maximum(), 0); // a 0-to-0 bar would spin as busy for ever
}

TEST_F(Capture, ABurstOfCopiesIsParkedOnceEachInOrder)
{
    // Each copy replaces the one before as soon as the window has begun to read it, as a user
    // copying quickly would: the next owner takes over while the bytes are on their way.
    constexpr int copies = 200;
    std::unique_ptr<ClipOwner> previous;
    const auto copy = [&](int width) {
        auto owner = std::make_unique<ClipOwner>(std::vector<std::pair<QString, QByteArray>> {
            {"image/png", Encoded(Picture(width, 2, Qt::red), "PNG")}});
        ASSERT_TRUE(owner->Ready()) << width;
        ASSERT_TRUE(owner->WaitAsked("image/png")) << width;
        previous = std::move(owner);
    };
    for (int i = 1; i <= copies; ++i)
        ASSERT_NO_FATAL_FAILURE(copy(i));
    // X keeps only the current owner: a copy replaced before it could be read whole is lost.
    // What must hold is that nothing is parked twice or out of order, and losses stay rare. One
    // more copy, once parked, shows that nothing of the burst can still come.
    ASSERT_NO_FATAL_FAILURE(copy(copies + 1));
    const auto lastParked = [&] {
        const int count = form.ParkedImages->Count();
        return count > 0 && form.ParkedImages->GetBitmap(count - 1).Width() == copies + 1;
    };
    ASSERT_TRUE(WaitFor(lastParked));
    const int count = form.ParkedImages->Count();
    std::printf("%d of %d copies parked\n", count - 1, copies);
    EXPECT_GE(count - 1, copies * 9 / 10);
    for (int i = 1; i < count; ++i)
        ASSERT_LT(
            form.ParkedImages->GetBitmap(i - 1).Width(), form.ParkedImages->GetBitmap(i).Width())
            << i;
}

// Beside a clipboard manager: when the owner of a copied picture goes, the manager takes the
// emptied clipboard over within moments and offers the same picture again, re-encoded and
// without our marker. That is no new copy. A second program standing in for the manager plays
// its part on the real X server: it takes the emptied clipboard over with the picture as BMP.
TEST_F(Capture, AManagerKeepingTheCopyOfAnOwnerThatWentIsNoNewCopy)
{
    const QImage picture = Picture(40, 30, Qt::red);
    {
        ClipOwner owner({{"image/png", Encoded(picture, "PNG")}});
        ASSERT_TRUE(owner.Ready());
        ASSERT_TRUE(WaitParked(1));
    } // the owner goes, leaving the clipboard empty
    ClipOwner keeper({{"image/bmp", Encoded(picture, "BMP")}});
    ASSERT_TRUE(keeper.Ready());
    ASSERT_TRUE(WaitHandled(2));
    EXPECT_EQ(form.ParkedImages->Count(), 1);

    // Copying the same picture again on purpose is a new copy, and so is another picture taken
    // over by the manager.
    ClipOwner again({{"image/png", Encoded(picture, "PNG")}});
    ASSERT_TRUE(again.Ready());
    ASSERT_TRUE(WaitParked(2));
    {
        ClipOwner other({{"image/png", Encoded(Picture(40, 30, Qt::blue), "PNG")}});
        ASSERT_TRUE(other.Ready());
        ASSERT_TRUE(WaitParked(3));
    }
    ClipOwner keeps({{"image/bmp", Encoded(picture, "BMP")}});
    ASSERT_TRUE(keeps.Ready());
    ASSERT_TRUE(WaitParked(4)) << "not the picture parked last: parked";
}
