// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "app/BatchSave.h"
#include "imaging/MsOfHour.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRadioButton>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>

namespace {

using test_support::FileSizeLimit;

// Reads the first `count` bytes. The open result is not checked, so a missing file yields an empty
// array and the comparison fails instead of throwing.
QByteArray Head(const QString &path, int count)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.read(count);
}

// Adds a temporary folder for written files, removed again with the fixture.
class Save : public FormFixture
{
protected:
    QTemporaryDir dir;

    // Answers the save dialog with a name, as if typed under the given file type.
    void ChooseFile(const QString &name, int filterIndex = 0)
    {
        dialogs.Accept([this, name, filterIndex](QDialog &) {
            // `filterIndex` indexes the dialog's name filter list, so it must be below that list's
            // size.
            form->sd1->selectNameFilter(form->sd1->nameFilters()[filterIndex]);
            form->sd1->selectFile(name);
        });
    }
    // Answers the batch dialog: folder text, format, then "GO".
    void ChooseBatch(const QString &folder, int format)
    {
        // The handler's return value becomes the dialog result, so the batch dialog reports
        // whatever "GO" left in `form2`.
        dialogs.Queue([this, folder, format](QDialog &) {
            form2->SaveFolder->setText(folder);
            form2->SetSaverItemIndex(format);
            form2->TntButton2->click();
            return form2->result();
        });
    }
    // File names only, without folders, sorted by name.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
};

} // namespace

TEST_F(Save, TheExtensionAloneChoosesTheFormat)
{
    ParkWidths({24});
    // Each case gives a name, a filter index and the format's leading signature bytes: "BM" for
    // BMP, FF D8 FF for JPEG and 89 "PNG" for PNG. The "under-jpeg-type.bmp" case shows that the
    // extension decides even against the chosen type.
    const std::tuple<const char *, int, QByteArray> cases[] = {
        {"picture.BMP", 0, "BM"},
        {"picture.Jpg", 0, "\xFF\xD8\xFF"},
        {"picture.PNG", 0, "\x89PNG"},
        {"under-jpeg-type.bmp", 1, "BM"},
        {"typed-without-extension", 0, "BM"},
    };
    for (const auto &[name, filter, magic] : cases) {
        SCOPED_TRACE(name);
        ChooseFile(dir.filePath(name), filter);
        form->Saveimages1->trigger();
        // The dialog adds "bmp" to a name typed without an extension.
        const QString written = form->sd1->selectedFiles().value(0);
        EXPECT_EQ(Head(written, magic.size()), magic);
        EXPECT_EQ(QImage(written).size(), QSize(24, 10));
    }
    // ".jpeg" and ".gif" names write nothing and raise no error box.
    for (const char *name : {"picture.jpeg", "picture.gif"}) {
        ChooseFile(dir.filePath(name));
        form->Saveimages1->trigger();
        EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name;
    }
    // Five files from the five cases. The seven dialogs are the five save dialogs plus these two.
    EXPECT_EQ(Files().size(), 5);
    EXPECT_EQ(dialogs.shown.size(), 7u); // one save dialog each, and no other box
}

// An existing file with other contents is replaced. What is written is the turned, shown 10 x 30
// copy, while the parked entry stays 30 wide.
TEST_F(Save, TheShownEditIsSavedAndAnExistingFileReplaced)
{
    ParkWidths({30});
    const QString target = dir.filePath("turned.png");
    QFile old(target);
    old.open(QIODevice::WriteOnly);
    old.write("an older file");
    old.close();
    form->Rotateimageright1->trigger();
    ChooseFile(target);
    form->Saveimages1->trigger();
    EXPECT_EQ(QImage(target).size(), QSize(10, 30));
    EXPECT_EQ(form->ParkedImages->GetBitmap(0).Width(), 30);
}

// With an empty view no save dialog opens. With an image, a cancelled dialog is counted once and
// writes no file.
TEST_F(Save, NothingShownOpensNoDialogAndCancelWritesNothing)
{
    form->Saveimages1->trigger();
    EXPECT_TRUE(dialogs.shown.empty());
    ParkWidths({5});
    dialogs.Reject();
    form->Saveimages1->trigger();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(Files().isEmpty());
}

// After a confirmed save under the PNG type (index 2), reopening preselects the same full path and
// filter.
TEST_F(Save, TheDialogKeepsTheLastConfirmedNameAndType)
{
    ParkWidths({5});
    ChooseFile(dir.filePath("first.png"), 2);
    form->Saveimages1->trigger();
    dialogs.Queue([this](QDialog &) {
        EXPECT_EQ(form->sd1->selectedFiles().value(0), dir.filePath("first.png"));
        EXPECT_EQ(form->sd1->selectedNameFilter(), "PNGImage (*.png)");
        return static_cast<int>(QDialog::Rejected);
    });
    form->Saveimages1->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
}

// Typing a name or type and then cancelling changes nothing. Before any confirmed save, the dialog
// keeps its folder and first type. After one, it returns to the confirmed name and type.
TEST_F(Save, ACancelledDialogKeepsNeitherTheTypedNameNorTheType)
{
    ParkWidths({5});
    const auto typeAndCancel = [this](const QString &name, int filterIndex) {
        dialogs.Queue([this, name, filterIndex](QDialog &) {
            form->sd1->selectNameFilter(form->sd1->nameFilters()[filterIndex]);
            form->sd1->selectFile(name);
            return static_cast<int>(QDialog::Rejected);
        });
        form->Saveimages1->trigger();
    };
    const auto expectShown = [this](const QString &name, const QString &filter) {
        dialogs.Queue([this, name, filter](QDialog &) {
            EXPECT_EQ(form->sd1->selectedFiles().value(0), name);
            EXPECT_EQ(form->sd1->selectedNameFilter(), filter);
            return static_cast<int>(QDialog::Rejected);
        });
        form->Saveimages1->trigger();
    };

    // Before any confirmed use: the first type and no name.
    const QString folder = form->sd1->directory().absolutePath();
    typeAndCancel(dir.filePath("typed.jpg"), 1);
    dialogs.Queue([this, folder](QDialog &) {
        EXPECT_EQ(form->sd1->directory().absolutePath(), folder);
        EXPECT_FALSE(form->sd1->selectedFiles().value(0).endsWith("typed.jpg"));
        EXPECT_EQ(form->sd1->selectedNameFilter(), "Windows Bitmap(*.bmp)");
        return static_cast<int>(QDialog::Rejected);
    });
    form->Saveimages1->trigger();

    ChooseFile(dir.filePath("kept.png"), 2);
    form->Saveimages1->trigger();
    typeAndCancel(dir.filePath("other.jpg"), 1);
    expectShown(dir.filePath("kept.png"), "PNGImage (*.png)");
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(Files(), QStringList({"kept.png"}));
}

TEST_F(Save, AFailedSaveReportsTheReasonAndKeepsTheOldFile)
{
    form->ParkAndShow(Solid(300, 300));
    const QString target = dir.filePath("kept.bmp");
    QFile old(target);
    old.open(QIODevice::WriteOnly);
    old.write("precious");
    old.close();
    ChooseFile(target);
    {
        // The limit holds only within this block. Even at one bit a pixel, 300 × 300 needs 11,250
        // bytes of pixel data, above 4096.
        FileSizeLimit limit(4096);
        form->Saveimages1->trigger();
    }
    // The save dialog plus one error box. The old contents survive, so the failed write leaves the
    // target as it was.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Clipstow");
    EXPECT_EQ(dialogs.shown[1].text, "Cannot create file \"" + target + "\". File too large.");
    EXPECT_EQ(Head(target, 100), "precious");
    EXPECT_EQ(Files(), QStringList({"kept.bmp"}));
}

TEST(BatchNames, StampsAreMillisecondsOfTheHourInEightDigits)
{
    // 7 min 9 s 42 ms gives 7 × 60000 + 9 × 1000 + 42 = 429042, and 59:59.999 gives 3599999.
    EXPECT_EQ(MsOfHour({2026, 12, 16, 14, 7, 9, 42}), 429042);
    EXPECT_EQ(MsOfHour({2026, 12, 16, 10, 59, 59, 999}), 3599999);
    // Stamps are zero-padded to eight digits, so 429042 becomes "00429042".
    EXPECT_EQ(StampedName("/shots/", 429042, ".png"), "/shots/00429042.png");
    EXPECT_EQ(StampedName("/shots/", 3599999, ".jpg"), "/shots/03599999.jpg");
}

TEST(BatchNames, ATakenNameWaitsForTheNextMillisecond)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    QFile mine(StampedName(folder, 429042, ".bmp"));
    mine.open(QIODevice::WriteOnly);
    mine.write("the user's own file");
    mine.close();
    int tick = 42;
    // Each call returns the next millisecond, from 42 upward. `tick` is shared by reference, so
    // the second save sees later stamps than the first.
    const auto clock = [&tick] { return TDateTime {2026, 12, 16, 14, 7, 9, tick++}; };
    const TBitmap image(3, 3, PixelFormat::pf24bit);
    // Entry 0 is the BMP writer, as the ".bmp" names it must produce show.
    const codecs::Writer &bmp = codecs::Writers()[0];
    const QString first = SaveParkedBitmap(image, bmp, folder, clock);
    const QString second = SaveParkedBitmap(image, bmp, folder, clock);
    // Stamp 429042 is taken by the user's file, so the first save moves on to 429043, and the
    // user's file keeps its contents.
    EXPECT_EQ(first, StampedName(folder, 429043, ".bmp"));
    EXPECT_NE(first, second);
    EXPECT_EQ(Head(StampedName(folder, 429042, ".bmp"), 100), "the user's own file");
}

TEST_F(Save, BatchWritesEveryParkedImageUnderDistinctNames)
{
    const std::tuple<int, const char *, const char *> formats[]
        = {{0, ".bmp", "BMP"}, {1, ".jpg", "JPEG"}, {2, ".png", "PNG"}};
    // The three radio buttons must appear in the order of the format indices 0, 1, 2 with those
    // captions.
    const QList<QRadioButton *> choices = form2->Saver->findChildren<QRadioButton *>();
    ASSERT_EQ(choices.size(), 3);
    for (const auto &[format, extension, caption] : formats) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(choices[format]->text(), caption);
        QTemporaryDir folder;
        form->ParkedImages->Clear();
        // Widths 8 to 37 make each written file traceable to one entry.
        for (int i = 0; i < 30; ++i)
            form->ParkAndShow(Solid(8 + i, 6, 0x0000FFu * static_cast<unsigned>(i % 2)));
        // Cleared so only the batch dialog and its result box are counted.
        dialogs.shown.clear();
        ChooseBatch(folder.path(), format);
        form->Saveparkedimages1->trigger();
        const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 30);
        QList<int> widths;
        for (const QString &file : files) {
            EXPECT_TRUE(file.endsWith(extension));
            // Eight stamp digits plus a four-character extension make 12 characters.
            EXPECT_EQ(file.size(), 12);
            widths << QImage(folder.filePath(file)).width();
        }
        // Sorted because name order follows the stamps, not the order of parking.
        std::sort(widths.begin(), widths.end());
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(widths[i], 8 + i);
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[1].text, QString("30 images saved to %1/").arg(folder.path()));
        EXPECT_EQ(dialogs.shown[1].icon, QMessageBox::NoIcon);
        // After the batch the progress bar is back at 0, with its maximum set to the number of
        // entries.
        EXPECT_EQ(form->PB1->value(), 0);
        EXPECT_EQ(form->PB1->maximum(), 30);
    }
}

TEST_F(Save, BatchWritesTheParkedImageNotTheShownEdit)
{
    // The parked 40 x 10 is written even though the view shows its 10 x 40 turn.
    ParkWidths({40});
    form->Rotateimageright1->trigger();
    ChooseBatch(dir.path() + "/", 2);
    form->Saveparkedimages1->trigger();
    ASSERT_EQ(Files().size(), 1);
    EXPECT_EQ(QImage(dir.filePath(Files()[0])).size(), QSize(40, 10));
    EXPECT_EQ(dialogs.shown.back().text, "1 images saved to " + dir.path() + "/");
}

TEST_F(Save, GoNeedsAnExistingFolderAndTheCloseBoxChangesNothing)
{
    ParkWidths({5});
    const QString file = dir.filePath("plain.txt");
    QFile(file).open(QIODevice::WriteOnly);
    // An empty text, a missing folder and a plain file each make "GO" reject and leave no saver
    // class chosen.
    for (const QString &text : {QString(), dir.filePath("missing"), file}) {
        form2->SaveFolder->setText(text);
        form2->TntButton2->click();
        EXPECT_EQ(form2->result(), QDialog::Rejected) << text.toStdString();
        EXPECT_EQ(form->SaveGraphicClass, nullptr);
    }
    // The folder is given without a trailing slash, and the stored path gains one.
    ChooseBatch(dir.path(), 1);
    form->Saveparkedimages1->trigger();
    ASSERT_NE(form->SaveGraphicClass, nullptr);
    EXPECT_STREQ(form->SaveGraphicClass->className, "TJPEGImage");
    EXPECT_EQ(form->SaveFolderPath, dir.path() + "/");

    // Reopened, it shows the last folder and format; closed with its close box, nothing changes.
    dialogs.Queue([this](QDialog &) {
        // The field shows the text as typed, without the slash, together with the last format.
        EXPECT_EQ(form2->SaveFolder->text(), dir.path());
        EXPECT_EQ(form2->SaverItemIndex(), 1);
        form2->SetSaverItemIndex(2);
        return static_cast<int>(QDialog::Rejected);
    });
    form->Saveparkedimages1->trigger();
    EXPECT_STREQ(form->SaveGraphicClass->className, "TJPEGImage");
    EXPECT_EQ(form->SaveFolderPath, dir.path() + "/");
    // plain.txt plus the one parked image from the first batch, since the rejected reopening
    // writes nothing.
    EXPECT_EQ(Files().size(), 2); // plain.txt and the one image of the first batch
}

TEST_F(Save, BrowsingFillsTheFieldAndACancelEmptiesIt)
{
    // `Accept` runs the handler and then accepts the folder dialog, so the chosen folder lands in
    // the field with a trailing "/".
    dialogs.Accept([this](QDialog &dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Select folder to save images");
        static_cast<QFileDialog &>(dialog).selectFile(dir.path());
    });
    form2->TntButton1->click();
    EXPECT_EQ(form2->SaveFolder->text(), dir.path() + "/");
    dialogs.Reject();
    form2->TntButton1->click();
    EXPECT_EQ(form2->SaveFolder->text(), "");
    // With no answer queued, `ScriptedDialogs` counts the dialog as cancelled, and browsing
    // returns an empty string.
    EXPECT_EQ(BrowseSaveFolder(dialogs, "/", nullptr), ""); // nothing queued: cancelled
}

TEST_F(Save, AFailingWriteStopsTheBatchWhereItFailed)
{
    // The fourth image is too large for the file size limit; the first three are written.
    for (int i = 0; i < 6; ++i)
        form->ParkAndShow(i == 3 ? Solid(200, 200) : Solid(4, 4));
    ChooseBatch(dir.path(), 0);
    {
        FileSizeLimit limit(8192);
        form->Saveparkedimages1->trigger();
    }
    // No partial file of the fourth image remains, and the progress bar stops at the three images
    // written.
    EXPECT_EQ(Files().size(), 3);
    EXPECT_EQ(form->PB1->value(), 3);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // The error names the stamped ".bmp" file in the batch folder.
    EXPECT_TRUE(dialogs.shown[1].text.startsWith("Cannot create file \"" + dir.path() + "/"));
    EXPECT_TRUE(dialogs.shown[1].text.endsWith(".bmp\". File too large."));
    EXPECT_EQ(dialogs.shown[1].icon, QMessageBox::Critical);
}
