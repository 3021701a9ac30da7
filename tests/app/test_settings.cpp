// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "app/Application.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// A home and a configuration folder of their own, set before anything in the process can ask
// Qt where the user's settings live.
struct IsolatedHome {
    QTemporaryDir root;
    QString home = root.filePath("home");
    QString config = root.filePath("config");
    QString remembered = root.filePath("remembered"); // a folder an earlier run would have left

    IsolatedHome()
    {
        for (const QString &folder : {home, config, remembered})
            QDir().mkpath(folder);
        setenv("HOME", QFile::encodeName(home).constData(), 1);
        setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
    }
};
IsolatedHome isolated;

// Every file and folder under the root, with each file's contents.
QStringList Listing(const QString &root)
{
    QStringList entries;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries << path + (file.open(QIODevice::ReadOnly) ? " = " + file.readAll() : QString());
    }
    entries.sort();
    return entries;
}

} // namespace

TEST(Settings, TheFileDialogsNeitherReadNorWriteTheUsersConfiguration)
{
    // What Qt's file dialogs store between runs, as another run or another Qt program left it.
    QFile stored(isolated.config + "/QtProject.conf");
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    const QString url = QUrl::fromLocalFile(isolated.remembered).toString();
    stored.write(QString("[FileDialog]\nhistory=" + url + "\nlastVisited=" + url + "\n").toUtf8());
    stored.close();
    const QStringList before = Listing(isolated.root.path());

    SetUpApplication();
    {
        ScriptedDialogs dialogs;
        TForm1 form(dialogs, codecs::StandardFormats());
        TForm2 form2(form, dialogs);
        form.Form2 = &form2;
        form.ParkAndShow(std::make_unique<TBitmap>(4, 3, PixelFormat::pf24bit));
        QTemporaryDir target;
        dialogs.Accept([&](QDialog &) {
            EXPECT_NE(form.sd1->directory().absolutePath(), isolated.remembered);
            EXPECT_FALSE(form.sd1->history().contains(isolated.remembered));
            form.sd1->selectFile(target.filePath("saved.bmp"));
        });
        form.Saveimages1->trigger();
        ASSERT_TRUE(QFile::exists(target.filePath("saved.bmp")));
        dialogs.Reject(); // the folder browser
        form2.TntButton1Click();
        EXPECT_TRUE(dialogs.AllAnswered());
        // The dialogs store their state as they are destroyed, here.
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(Listing(isolated.root.path()), before);
}

TEST(Settings, TheSaveDialogFirstOpensInThePicturesFolderElseAtHome)
{
    SetUpApplication();
    // The folder the save dialog shows at its first opening, and again after that is cancelled.
    const auto startFolder = [] {
        ScriptedDialogs dialogs;
        TForm1 form(dialogs, codecs::StandardFormats());
        form.ParkAndShow(std::make_unique<TBitmap>(4, 3, PixelFormat::pf24bit));
        QStringList seen;
        for (int opening = 0; opening < 2; ++opening) {
            dialogs.Queue([&](QDialog &) {
                seen << form.sd1->directory().absolutePath();
                return static_cast<int>(QDialog::Rejected);
            });
            form.Saveimages1->trigger();
        }
        EXPECT_TRUE(dialogs.AllAnswered());
        EXPECT_EQ(seen.value(1), seen.value(0));
        return seen.value(0);
    };
    // The tests run from the build folder, never the home folder.
    ASSERT_NE(QDir::currentPath(), isolated.home);

    EXPECT_EQ(startFolder(), isolated.home); // no pictures folder yet
    ASSERT_TRUE(QDir().mkpath(isolated.home + "/Pictures"));
    EXPECT_EQ(startFolder(), isolated.home + "/Pictures");

    // The one the user's folder settings name, as a desktop in another language makes them.
    QFile userDirs(isolated.config + "/user-dirs.dirs");
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    userDirs.close();
    EXPECT_EQ(startFolder(), isolated.home); // named, but not there
    ASSERT_TRUE(QDir().mkpath(isolated.home + "/Bilder"));
    EXPECT_EQ(startFolder(), isolated.home + "/Bilder");

    userDirs.remove();
    QDir(isolated.home + "/Bilder").removeRecursively();
    QDir(isolated.home + "/Pictures").removeRecursively();
}
