// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ClipboardFormats.h"

#include <QSysInfo>

#include <gtest/gtest.h>

using Names = std::vector<std::filesystem::path>;

// image/bmp is chosen although image/jpeg comes first, while picture targets follow the offered
// order; an empty string means no target matched.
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

// Only file URIs become names. Comment lines, blank lines and other schemes are dropped, percent
// escapes are decoded, and the order is kept.
TEST(ClipboardFormats, FileListsKeepLocalNamesInOrder)
{
    QMimeData uris;
    uris.setData("text/uri-list",
        "# a comment\r\nfile:///tmp/a%20b.png\r\nhttp://example.org/c.png\r\n"
        "file:///tmp/%C3%A9t%C3%A9.jpg\r\n\r\n");
    EXPECT_EQ(ClipboardFileNames(uris), Names({"/tmp/a b.png", "/tmp/\xC3\xA9t\xC3\xA9.jpg"}));

    QMimeData gnome;
    gnome.setData("x-special/gnome-copied-files", "cut\nfile:///tmp/one.png\nfile:///tmp/two.png");
    EXPECT_EQ(ClipboardFileNames(gnome), Names({"/tmp/one.png", "/tmp/two.png"}));

    // A GNOME list whose first line is not "cut" or "copy" yields no names at all.
    QMimeData odd;
    odd.setData("x-special/gnome-copied-files", "file:///tmp/one.png\n");
    EXPECT_TRUE(ClipboardFileNames(odd).empty());
}

// Names on Linux are bytes: what the URI escapes is what the file system gets.
TEST(ClipboardFormats, UriNamesKeepTheirBytes)
{
    // This machine's own host name counts as local, as does localhost.
    const QByteArray here = QSysInfo::machineHostName().toUtf8();
    // A bad escape is kept literally, %2F becomes a slash inside the name, and the fragment is
    // dropped. Another host, an escaped NUL, a relative path or a scheme other than file all give
    // an empty name.
    const std::pair<QByteArray, std::string> cases[] = {
        {"file:///tmp/caf%E9.png", "/tmp/caf\xE9.png"}, // Latin-1, not UTF-8
        {"file:///tmp/%FF%FE%2F%25.png", "/tmp/\xFF\xFE/%.png"},
        {"file:///tmp/%c3%a9.png", "/tmp/\xC3\xA9.png"},
        {"file:/tmp/short.png", "/tmp/short.png"},
        {"FILE://localhost/tmp/host.png", "/tmp/host.png"},
        {"file://" + here + "/tmp/mine.png", "/tmp/mine.png"},
        {"file:///tmp/a.png#frag", "/tmp/a.png"},
        {"file:///tmp/odd%zz%4.png", "/tmp/odd%zz%4.png"},
        {"file://elsewhere.invalid/tmp/a.png", ""},
        {"file:///tmp/nul%00.png", ""},
        {"file:relative.png", ""},
        {"http:///tmp/a.png", ""},
    };
    for (const auto &[uri, name] : cases)
        EXPECT_EQ(LocalFileOfUri(uri), name) << uri.toStdString();
}

// A bitmap target is preferred over a picture, text/uri-list over the GNOME list, and nothing at
// all is read when the owner marker is present.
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
        // Labels any failure with the offered list, since every case shares one loop.
        SCOPED_TRACE(offered.join(' ').toStdString());
        EXPECT_EQ(CaptureTargets(offered), wanted);
    }
}
