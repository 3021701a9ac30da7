// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/QtPrinters.h"
#include "support/ScriptedDialogs.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

// One object as AT-SPI gives it to a screen reader.
struct Accessible {
    int depth = 0;
    QString role;
    QString name;
    QString description;
    QString value;
};

// The window's objects as a screen reader reads them off the accessibility bus. The event loop
// runs meanwhile: the answers come from this process.
std::vector<Accessible> ReadOverAtSpi()
{
    QProcess reader;
    reader.start(QStringLiteral(ATSPI_PYTHON),
        {QStringLiteral(ATSPI_TREE), QString::number(QCoreApplication::applicationPid())});
    if (!WaitFor([&] { return reader.state() == QProcess::NotRunning; })) {
        reader.kill();
        reader.waitForFinished();
    }
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    std::vector<Accessible> objects;
    for (const QString &line :
        QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('|');
        if (fields.size() == 5)
            objects.push_back({fields[0].toInt(), fields[1], fields[2], fields[3], fields[4]});
    }
    return objects;
}

std::optional<Accessible> Find(
    const std::vector<Accessible> &objects, const QString &role, const QString &name)
{
    for (const Accessible &object : objects) {
        if (object.role == role && object.name == name)
            return object;
    }
    return std::nullopt;
}

// The names of the objects directly under the first one with the role.
QStringList ChildNames(const std::vector<Accessible> &objects, const QString &role)
{
    QStringList names;
    for (auto parent = objects.begin(); parent != objects.end(); ++parent) {
        if (parent->role != role)
            continue;
        for (auto child = parent + 1; child != objects.end() && child->depth > parent->depth;
             ++child) {
            if (child->depth == parent->depth + 1)
                names << child->name;
        }
        break;
    }
    return names;
}

std::string Listing(const std::vector<Accessible> &objects)
{
    QString text;
    for (const Accessible &object : objects)
        text += QStringLiteral("%1%2 \"%3\" (%4) %5\n")
                    .arg(QString(object.depth * 2, ' '), object.role, object.name,
                        object.description, object.value);
    return text.toStdString();
}

class ScreenReader : public testing::Test
{
protected:
    // As the program does: the application is set up before any window exists.
    bool setUp = (SetUpApplication(), true);
    ScriptedDialogs dialogs;
    TForm1 form {dialogs, codecs::StandardFormats()};

    ScreenReader()
    {
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form, PatientMilliseconds));
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form, PatientMilliseconds));
    }
};

} // namespace

TEST_F(ScreenReader, HearsThePositionAndTheSizesOfTheShownImage)
{
    // Twelve images, each larger than the view, so the shown size differs from the real one.
    for (int i = 0; i < 12; ++i)
        form.ParkAndShow(std::make_unique<TBitmap>(800 + i, 600, PixelFormat::pf24bit));
    form.ShowParkedImage(3);

    std::vector<Accessible> objects = ReadOverAtSpi();
    SCOPED_TRACE(Listing(objects));
    const QString sizes = form.sbarPanel1->text().trimmed();
    ASSERT_TRUE(sizes.endsWith("[802 x 600] pixels")) << sizes.toStdString();
    // The status line: a status bar whose two labels read as the panels do.
    EXPECT_TRUE(Find(objects, "status bar", "Status"));
    const QStringList panels = ChildNames(objects, "status bar");
    ASSERT_EQ(panels.size(), 2);
    EXPECT_EQ(panels[0], "3 of 12");
    EXPECT_EQ(panels[1].trimmed(), sizes);

    // The view is an image that says the same.
    const std::optional<Accessible> view = Find(objects, "image", "Shown image");
    ASSERT_TRUE(view);
    const QString displayed = sizes.section(' ', 0, 2); // "w x h" as shown
    EXPECT_EQ(view->description,
        QStringLiteral("3 of 12, shown at %1 of 802 x 600 pixels").arg(displayed));

    const std::optional<Accessible> grid = Find(objects, "table", "Thumbnails");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->description, "12 parked images, five to a row");
    const std::optional<Accessible> progress = Find(objects, "progress bar", "Progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->value, "0");

    // A step is heard at once, from the same objects.
    QTest::keyClick(form.windowHandle(), Qt::Key_Up);
    ASSERT_EQ(form.CurrentPos, 4);
    objects = ReadOverAtSpi();
    EXPECT_EQ(ChildNames(objects, "status bar").value(0), "4 of 12");
    ASSERT_TRUE(Find(objects, "image", "Shown image"));
    EXPECT_TRUE(
        Find(objects, "image", "Shown image")->description.startsWith("4 of 12, shown at "));
}

TEST_F(ScreenReader, HearsThatNothingIsParked)
{
    const std::vector<Accessible> objects = ReadOverAtSpi();
    SCOPED_TRACE(Listing(objects));
    EXPECT_EQ(ChildNames(objects, "status bar").value(0), "0 of 0");
    ASSERT_TRUE(Find(objects, "image", "Shown image"));
    EXPECT_EQ(Find(objects, "image", "Shown image")->description, "No image parked");
}
