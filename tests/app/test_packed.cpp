// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "codecs/bmpwriter.h"
#include "imaging/ThumbGeometry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The commands over entries that the list holds packed, as every idle entry is after a while.
class PackedEntries : public FormFixture
{
protected:
    // A 32-bit image of its own: a gradient keyed by seed, bands and speckles, the fourth byte
    // varied too.
    static std::unique_ptr<TBitmap> Varied(int w, int h, unsigned seed)
    {
        auto bitmap = std::make_unique<TBitmap>(w, h, PixelFormat::pf32bit);
        for (int y = 0; y < h; ++y) {
            std::uint8_t *row = bitmap->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const bool speckle = (x * 5 + y * 3 + static_cast<int>(seed)) % 13 == 0;
                row[x * 4] = static_cast<std::uint8_t>(speckle ? 0 : x * 255 / w);
                row[x * 4 + 1] = static_cast<std::uint8_t>(y / 10 * 10 + static_cast<int>(seed));
                row[x * 4 + 2] = static_cast<std::uint8_t>(seed * 50);
                row[x * 4 + 3] = static_cast<std::uint8_t>(y % 2);
            }
        }
        return bitmap;
    }

    // Parks the images and lets the list pack what is far from the shown one.
    std::vector<TBitmap> ParkAndSettle(int count, int w, int h)
    {
        std::vector<TBitmap> originals;
        for (int i = 0; i < count; ++i) {
            auto bitmap = Varied(w, h, static_cast<unsigned>(i));
            originals.push_back(*bitmap);
            form->ParkAndShow(std::move(bitmap));
        }
        form->ParkedImages->Settle();
        return originals;
    }

    static bool SamePixels(const TBitmap &a, const TBitmap &b)
    {
        if (a.Width() != b.Width() || a.Height() != b.Height() || a.RowBytes() != b.RowBytes()
            || a.GetPixelFormat() != b.GetPixelFormat())
            return false;
        for (int y = 0; y < a.Height(); ++y)
            if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<std::size_t>(a.RowBytes())))
                return false;
        return true;
    }

    const TBitmap &Shown() { return form->TntImage1->Picture.Bitmap(); }
};

QByteArray BmpBytes(const TBitmap &bitmap)
{
    QByteArray bytes;
    codecs::encodeBmp(bitmap, [&bytes](const void *data, std::size_t size) {
        bytes.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
    });
    return bytes;
}

} // namespace

TEST_F(PackedEntries, ReplaceAndReloadGiveTheEntrysNewPixelsNotItsOlderPackedForm)
{
    const std::vector<TBitmap> originals = ParkAndSettle(5, 120, 80);
    ASSERT_TRUE(form->ParkedImages->IsPacked(0));
    for (int step = 0; step < 4; ++step)
        form->FormKeyDown(40); // down to entry 1, which comes back unpacked
    EXPECT_TRUE(SamePixels(Shown(), originals[0]));
    form->Rotateimageright1->trigger();
    const TBitmap turned = Shown();
    form->Replacestowboximage1->trigger();
    // Away until entry 1 is packed again, from what it holds now.
    for (int step = 0; step < 4; ++step)
        form->FormKeyDown(38);
    form->ParkedImages->Settle();
    ASSERT_TRUE(form->ParkedImages->IsPacked(0));
    for (int step = 0; step < 4; ++step)
        form->FormKeyDown(40);
    form->Rotateimageleft1->trigger();
    form->Reloadimage1->trigger();
    EXPECT_EQ(form->CurrentPos, 1);
    EXPECT_TRUE(SamePixels(Shown(), turned));
    EXPECT_EQ(form->TntImage1->Picture.Width(), 80);
    // An untouched packed entry reloads as it was parked.
    form->FormKeyDown(38);
    form->FormKeyDown(38);
    form->Reloadimage1->trigger();
    EXPECT_TRUE(SamePixels(Shown(), originals[2]));
}

TEST_F(PackedEntries, TheGridAndTheBatchSaveShowAndWriteThePackedImagesExactly)
{
    form->show();
    const std::vector<TBitmap> originals = ParkAndSettle(7, 300, 200);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(form->ParkedImages->IsPacked(i));

    form->HUMBS1->trigger();
    QCoreApplication::processEvents();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const QImage grid = form->ThumbGrid1->viewport()->grab().toImage();
        for (int i = 0; i < 7; ++i) {
            const TRect cell = form->ThumbGrid1->CellRect(i % 5, i / 5);
            const TBitmap expected
                = TThumbGrid::BitmapThumbnail(originals[static_cast<std::size_t>(i)], cell.Width());
            const TPoint origin = CentreOrigin(cell, expected.Width(), expected.Height());
            // Inside its outermost pixels, where the grid may draw the current cell's frame.
            int differing = 0;
            for (int y = 1; y + 1 < expected.Height(); ++y)
                for (int x = 1; x + 1 < expected.Width(); ++x)
                    differing += grid.pixel(origin.X + x, origin.Y + y)
                        != (0xFF000000u | expected.Pixel(x, y));
            EXPECT_EQ(differing, 0) << "cell " << i;
        }
        // The second paint draws from the kept thumbnails: no entry had to be unpacked.
        if (pass == 1) {
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(form->ParkedImages->IsPacked(i)) << i;
        }
    }
    form->HUMBS1->trigger();

    QTemporaryDir folder;
    dialogs.Queue([this, &folder](QDialog &) {
        form2->SaveFolder->setText(folder.path());
        form2->SetSaverItemIndex(0);
        form2->TntButton2->click();
        return form2->result();
    });
    form->Saveparkedimages1->trigger();
    QList<QByteArray> written, expected;
    for (const QString &name : QDir(folder.path()).entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written << file.readAll();
    }
    for (const TBitmap &original : originals)
        expected << BmpBytes(original);
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
}

TEST_F(PackedEntries, AFailedUnpackShowsTheErrorBoxAndLosesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
    // The first image has a size of its own, so no released buffer can be reused for it.
    auto first = Varied(2400, 1800, 1);
    const TBitmap original = *first;
    form->ParkAndShow(std::move(first));
    for (unsigned i = 0; i < 3; ++i)
        form->ParkAndShow(Varied(2000, 1500, 2 + i));
    form->ParkedImages->Settle();
    ASSERT_TRUE(form->ParkedImages->IsPacked(0));

    // Address space for small allocations only: the 17 MB of the first image cannot be mapped.
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    ASSERT_TRUE(statm);
    ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
    std::fclose(statm);
    rlimit saved {};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (8L << 20));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    bool canSelect = true;
    form->ThumbGrid1->OnSelectCell(*form->ThumbGrid1, 0, 0, canSelect); // a thumbnail pick
    setrlimit(RLIMIT_AS, &saved);

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.shown[0].title, "Clipstow");
    EXPECT_EQ(form->CurrentPos, 4);
    EXPECT_EQ(ShownWidth(), 2000);
    EXPECT_EQ(Panel0(), "4 of 4");
    EXPECT_EQ(form->ParkedImages->Count(), 4);

    form->ThumbGrid1->OnSelectCell(*form->ThumbGrid1, 0, 0, canSelect);
    EXPECT_EQ(form->CurrentPos, 1);
    EXPECT_TRUE(SamePixels(Shown(), original));
#endif
}
