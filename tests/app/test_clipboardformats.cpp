#include "app/ClipboardFormats.h"

#include <gtest/gtest.h>

TEST(ClipboardFormats, RasterTargetsByPreferencePicturesByOwnerOrder)
{
    EXPECT_EQ(FirstRasterTarget({"text/plain", "image/jpeg", "image/bmp"}), "image/bmp");
    EXPECT_EQ(FirstRasterTarget({"image/gif", "text/uri-list"}), "");
    EXPECT_EQ(FirstPictureTarget({"text/plain", "image/gif", "image/x-emf"}), "image/gif");
    EXPECT_EQ(FirstPictureTarget(
                  {"application/x-openoffice-emf;windows_formatname=\"Image EMF\"", "image/gif"}),
        "application/x-openoffice-emf;windows_formatname=\"Image EMF\"");
    EXPECT_EQ(FirstPictureTarget({"image/png"}), "");
    EXPECT_TRUE(HasFileList({"x-special/gnome-copied-files"}));
    EXPECT_FALSE(HasFileList({"text/plain"}));
}

TEST(ClipboardFormats, FileListsKeepLocalNamesInOrder)
{
    QMimeData uris;
    uris.setData("text/uri-list",
        "# a comment\r\nfile:///tmp/a%20b.png\r\nhttp://example.org/c.png\r\n"
        "file:///tmp/%C3%A9t%C3%A9.jpg\r\n\r\n");
    EXPECT_EQ(
        ClipboardFileNames(uris), QStringList({"/tmp/a b.png", QString::fromUtf8("/tmp/été.jpg")}));

    QMimeData gnome;
    gnome.setData("x-special/gnome-copied-files", "cut\nfile:///tmp/one.png\nfile:///tmp/two.png");
    EXPECT_EQ(ClipboardFileNames(gnome), QStringList({"/tmp/one.png", "/tmp/two.png"}));

    QMimeData odd;
    odd.setData("x-special/gnome-copied-files", "file:///tmp/one.png\n");
    EXPECT_TRUE(ClipboardFileNames(odd).isEmpty());
}

TEST(ClipboardFormats, ACaptureReadsTheBitmapElseThePictureThenTheFileList)
{
    const std::pair<QStringList, QStringList> cases[] = {
        {{"image/gif", "image/jpeg", "text/uri-list", "image/png"}, {"image/png", "text/uri-list"}},
        {{"image/x-emf", "image/gif", "x-special/gnome-copied-files"},
            {"image/x-emf", "x-special/gnome-copied-files"}},
        {{"x-special/gnome-copied-files", "text/uri-list"}, {"text/uri-list"}},
        {{"text/plain", "UTF8_STRING"}, {}},
        // Our own copy-back is never read again.
        {{"image/png", "image/bmp", "application/x-clipstow-owner"}, {}},
    };
    for (const auto &[offered, wanted] : cases) {
        SCOPED_TRACE(offered.join(' ').toStdString());
        EXPECT_EQ(CaptureTargets(offered), wanted);
    }
}
