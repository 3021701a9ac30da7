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
