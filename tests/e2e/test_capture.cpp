#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/ClipOwner.h"
#include "support/QtPrinters.h"
#include "support/ScriptedDialogs.h"
#include "support/XClip.h"

#include <cstdio>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

    Capture()
    {
        form.show();
        WaitFor([] { return false; }, 300);
    }

    bool WaitParked(int count, int milliseconds = 8000)
    {
        return WaitFor([&] { return form.ParkedImages->Count() >= count; }, milliseconds);
    }
    void Settle(int milliseconds = 500)
    {
        WaitFor([] { return false; }, milliseconds);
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
    OfferWithXclip("image/png", Encoded(Picture(40, 30, QColor(0x20, 0x80, 0xC0)), "PNG"));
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
    OfferWithXclip("image/bmp", Encoded(Picture(17, 9, QColor(0xFF, 0x10, 0x10)), "BMP"));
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
    OfferWithXclip("image/gif", file.readAll());
    ASSERT_TRUE(WaitParked(1));
    const TBitmap &shown = form.TntImage1->Picture.Bitmap();
    EXPECT_EQ(shown.Width(), 20);
    EXPECT_EQ(shown.Height(), 10);
    EXPECT_EQ(ShownPixel(2, 2), 0xFF0000u);
    EXPECT_EQ(ShownPixel(15, 8), 0xFFFFFFu);
}

TEST_F(Capture, TextAloneParksNothing)
{
    OfferWithXclip("text/plain", "just words");
    Settle();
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
        ASSERT_TRUE(WaitParked(already + 3));
        Settle(300);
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
    OfferWithXclip("text/uri-list", uris);
    check(0);

    OfferWithXclip("x-special/gnome-copied-files", "copy\n" + uris.replace("\r\n", "\n"));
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
    OfferWithXclip("image/png", Encoded(Picture(8, 8, Qt::red), "PNG"));
    Settle();
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    form.Watchclipboard1->trigger();
    OfferWithXclip("image/png", Encoded(Picture(9, 8, Qt::red), "PNG"));
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(ShownPixel(8, 7), 0xFF0000u);
}

TEST_F(Capture, CopyBackIsReadByOthersAndNotParkedAgain)
{
    OfferWithXclip("image/png", Encoded(Picture(24, 16, QColor(0x11, 0x22, 0x33)), "PNG"));
    ASSERT_TRUE(WaitParked(1));
    form.Rotateimageright1->trigger(); // what goes back is the shown, edited picture
    form.FormKeyDown(13);
    Settle();
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    // Our own event loop must run to answer xclip's request.
    ASSERT_TRUE(WaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    const QImage back = QImage::fromData(xclip.readAllStandardOutput(), "PNG");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(16, 24));
    EXPECT_EQ(back.pixelColor(15, 0), QColor(Qt::black)); // the dark corner turned to the top right
    EXPECT_EQ(back.pixelColor(0, 23), QColor(0x11, 0x22, 0x33));
    Settle();
    EXPECT_EQ(form.ParkedImages->Count(), 1);

    // Double-click copies back too, without parking.
    form.TntImage1DblClick();
    Settle();
    EXPECT_EQ(form.ParkedImages->Count(), 1);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Capture, MisbehavingOwnersParkNothingAndLeaveTheProgramWorking)
{
    OfferWithXclip("image/png", QByteArray("\x89PNG\r\n\x1a\n garbage follows", 24));
    Settle();
    {
        ClipOwner dying({{"image/png", Encoded(Picture(8, 8, Qt::red), "PNG")}}, {"--die"});
        ASSERT_TRUE(dying.Ready());
        Settle(1000);
    }
    {
        ClipOwner slow({{"image/png", QByteArray("not a png at all")}}, {"--stall", "2000"});
        ASSERT_TRUE(slow.Ready());
        Settle(3000);
    }
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    OfferWithXclip("image/png", Encoded(Picture(7, 7, Qt::red), "PNG"));
    ASSERT_TRUE(WaitParked(1));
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
    Settle(1000);
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Capture, AListWithoutLocalFilesParksNothingAndLeavesTheBarIdle)
{
    OfferWithXclip("text/uri-list", "https://example.org/picture.png\r\n");
    Settle();
    EXPECT_EQ(form.ParkedImages->Count(), 0);
    EXPECT_EQ(form.PB1->value(), 0);
    EXPECT_NE(form.PB1->maximum(), 0); // a 0-to-0 bar would spin as busy for ever
}

TEST_F(Capture, ABurstOfCopiesIsParkedOnceEachInOrder)
{
    // Each owner stays until the next copy, 50 ms later, as a user copying quickly would.
    constexpr int copies = 200;
    std::unique_ptr<ClipOwner> previous;
    for (int i = 1; i <= copies; ++i) {
        auto owner = std::make_unique<ClipOwner>(std::vector<std::pair<QString, QByteArray>> {
            {"image/png", Encoded(Picture(i, 2, Qt::red), "PNG")}});
        ASSERT_TRUE(owner->Ready()) << i;
        previous = std::move(owner);
        Settle(50);
    }
    // X keeps only the current owner: a copy replaced before it could be read (a moment of load
    // on this machine) is lost. What must hold is that the last copy arrives, nothing is parked
    // twice or out of order, and losses stay rare.
    const auto lastParked = [&] {
        const int count = form.ParkedImages->Count();
        return count > 0 && form.ParkedImages->GetBitmap(count - 1).Width() == copies;
    };
    ASSERT_TRUE(WaitFor(lastParked, 20000));
    Settle(500);
    const int count = form.ParkedImages->Count();
    std::printf("%d of %d copies parked\n", count, copies);
    EXPECT_GE(count, copies * 9 / 10);
    for (int i = 1; i < count; ++i)
        ASSERT_LT(form.ParkedImages->GetBitmap(i - 1).Width(),
            form.ParkedImages->GetBitmap(i).Width())
            << i;
}
