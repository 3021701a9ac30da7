// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window on a headless sway, as the program runs there: its QApplication on sway's
// XWayland (the program's own choice when DISPLAY is set), the clipboard through data-control,
// and other programs' copies made with wl-copy while another workspace shows.
#include "app/Unit1.h"
#include "codecs/Formats.h"
#include "support/ScriptedDialogs.h"
#include "support/SwaySession.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/WindowSession.h"
#include "support/WindowTestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

SwaySession *session = nullptr;

// Runs a shell command to its end with stdin from /dev/null and returns what it wrote.
QByteArray Output(const std::string &command)
{
    QByteArray bytes;
    if (FILE *pipe = popen((command + " </dev/null").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            bytes.append(buffer, static_cast<qsizetype>(got));
        pclose(pipe);
    }
    return bytes;
}

// wl-copy owners, each kept until the test ends and then stopped by its process id.
class Owners
{
public:
    ~Owners()
    {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void Copy(const char *type, const QByteArray &bytes)
    {
        std::FILE *input = std::tmpfile();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), input);
        std::rewind(input);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fileno(input), STDIN_FILENO);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            if (type)
                execlp("wl-copy", "wl-copy", "--foreground", "--type", type, nullptr);
            else
                execlp("wl-copy", "wl-copy", "--foreground", nullptr);
            _exit(127);
        }
        std::fclose(input);
        m_pids.push_back(pid);
    }

private:
    std::vector<pid_t> m_pids;
};

class SwayWindow : public testing::Test
{
protected:
    ScriptedDialogs dialogs;
    TForm1 form {dialogs, codecs::StandardFormats()};
    Owners owners;
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(session && session->Running());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, PatientMilliseconds));
        // The copies below are made while another workspace shows: the window has no focus.
        ASSERT_TRUE(session->Message("workspace 2"));
    }

    int Parked() const { return form.ParkedImages->Count(); }
    int ShownWidth() const { return form.TntImage1->Picture.Bitmap().Width(); }
    // A copy that must be parked next: once it is, whatever came before it has been handled.
    void ExpectParkedNext(int width, int parked)
    {
        owners.Copy("image/png", Encoded(width, 3, 0xFF00C000, "PNG"));
        ASSERT_TRUE(WaitFor([&] { return Parked() > 0 && LastParkedWidth(form) == width; }));
        EXPECT_EQ(Parked(), parked);
    }
};

} // namespace

TEST_F(SwayWindow, RunsOnXwaylandAndSeesTheClipboardThroughDataControl)
{
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_EQ(form.ClipNote1->BackendName(), "wayland");
    EXPECT_FALSE(form.ClipNote1->SeesOnlyWhenActive());
    EXPECT_TRUE(dialogs.shown.empty()) << "no notice where the background is visible";
}

TEST_F(SwayWindow, UnfocusedCopiesAreParkedInOrderAndTextChangesNothing)
{
    const QString red = dir.filePath("red.png");
    const QString blue = dir.filePath("blue.bmp");
    QImage(13, 4, QImage::Format_RGB32).save(red, "PNG");
    QImage(14, 4, QImage::Format_RGB32).save(blue, "BMP");

    owners.Copy("image/png", Encoded(11, 4, 0xFF2080C0, "PNG"));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));
    owners.Copy("image/bmp", Encoded(12, 4, 0xFFFF1010, "BMP"));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 2; }));
    const QByteArray uris = QUrl::fromLocalFile(red).toEncoded() + "\r\n"
        + QUrl::fromLocalFile(blue).toEncoded() + "\r\n";
    owners.Copy("text/uri-list", uris);
    ASSERT_TRUE(WaitFor([&] { return Parked() == 4; }));
    EXPECT_EQ(form.sbarPanel0->text(), "4 of 4");

    owners.Copy(nullptr, "only words");
    ASSERT_TRUE(WaitFor([] { return Output("wl-paste --list-types").contains("text/plain"); }));
    ASSERT_NO_FATAL_FAILURE(ExpectParkedNext(15, 5));
    EXPECT_EQ(form.sbarPanel0->text(), "5 of 5");
    EXPECT_TRUE(dialogs.shown.empty());

    // Parked in the order they were copied, the file list in its own order.
    const int widths[] = {11, 12, 13, 14};
    for (int k = 1; k <= 4; ++k) {
        form.ShowParkedImage(k);
        EXPECT_EQ(ShownWidth(), widths[k - 1]) << "parked image " << k;
    }
    form.ShowParkedImage(2);
    EXPECT_EQ(form.TntImage1->Picture.Bitmap().Pixel(0, 0), 0xFF1010u);
}

TEST_F(SwayWindow, EnterCopiesBackReadablyAndItIsNotParkedAgain)
{
    owners.Copy("image/png", Encoded(21, 7, 0xFF00C000, "PNG"));
    ASSERT_TRUE(WaitFor([&] { return Parked() == 1; }));

    form.FormKeyDown(13);
    const QByteArray marker = "application/x-clipstow-owner";
    ASSERT_TRUE(WaitFor([&] { return Output("wl-paste --list-types").contains(marker); }));
    EXPECT_EQ(Output("wl-paste --list-types"), "image/png\nimage/bmp\n" + marker + "\n");
    for (const char *type : {"image/png", "image/bmp"}) {
        const QImage pasted
            = QImage::fromData(Output(std::string("wl-paste --no-newline --type ") + type));
        EXPECT_EQ(pasted.size(), QSize(21, 7)) << type;
        EXPECT_EQ(pasted.pixel(20, 6), 0xFF00C000u) << type;
    }
    EXPECT_TRUE(form.ClipNote1->Active) << "watching again after the copy-back";

    // Someone else's copy afterwards is parked as usual, and next: our own did not come back.
    ASSERT_NO_FATAL_FAILURE(ExpectParkedNext(22, 2));
    EXPECT_EQ(form.sbarPanel0->text(), "2 of 2");
}

// The session first: the window's QApplication runs on its XWayland, chosen as the program
// chooses, and the backend finds the compositor through WAYLAND_DISPLAY.
int main(int argc, char **argv)
{
    if (int status = 0; ListedTestsOnly(argc, argv, status))
        return status;
    return RunOnSway(argc, argv, [&](SwaySession &sway) {
        session = &sway;
        return RunAllTests(argc, argv);
    });
}
