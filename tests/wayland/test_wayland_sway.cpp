// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/clipboard/WaylandBackend.h"
#include "support/BackendRecorder.h"
#include "support/SwaySession.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const QString Marker = QStringLiteral("application/x-clipstow-owner");
const QStringList Wanted {"image/png", "image/bmp", "text/uri-list"};

// Tiny but real headers: the backend never decodes, the bytes only have to survive the trip.
const QByteArray Png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-png", 20);
const QByteArray Bmp("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0-bmp", 18);
const QByteArray UriList("file:///tmp/one.png\r\nfile:///tmp/two.jpg\r\n");

// Programs the test starts against the session, stopped by their process ids at the end.
class Programs
{
public:
    ~Programs()
    {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Runs argv with stdin from `input`; with `ready`, waits for the program's first line.
    pid_t Start(std::vector<std::string> argv, const QByteArray &input, bool waitReady = false)
    {
        QTemporaryFile file;
        file.setAutoRemove(false);
        file.open();
        file.write(input);
        file.close();
        m_files.push_back(file.fileName().toStdString());
        int out[2];
        if (pipe(out) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen(m_files.back().c_str(), "rb", stdin);
            dup2(out[1], STDOUT_FILENO);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char *> args;
            for (auto &arg : argv)
                args.push_back(arg.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        if (waitReady) {
            char c;
            while (read(out[0], &c, 1) == 1 && c != '\n') { }
        }
        close(out[0]);
        m_pids.push_back(pid);
        return pid;
    }

    // wlowner takes its bytes from a file named on its command line.
    pid_t Owner(const char *mode, const QByteArray &bytes, const char *type)
    {
        return Start({BUILD_DIR "/tests/wayland/wlowner", mode, "/dev/stdin", type}, bytes, true);
    }

    const std::string &LastFile() const { return m_files.back(); }

private:
    std::vector<pid_t> m_pids;
    std::vector<std::string> m_files;
};

// Runs a program to its end and returns what it wrote.
QByteArray Output(const std::string &command)
{
    QByteArray bytes;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            bytes.append(buffer, static_cast<qsizetype>(got));
        pclose(pipe);
    }
    return bytes;
}

class OnSway : public testing::Test
{
protected:
    static void SetUpTestSuite() { session = new SwaySession; }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(session->Running()) << "headless sway did not start";
        ASSERT_TRUE(recorder.backend) << "no data-control manager on sway";
        // The copies below are made while another workspace shows: no focus anywhere.
        ASSERT_TRUE(session->Message("workspace 2"));
        // The owners of the test before are gone once the compositor says nothing is selected;
        // from then on every change is this test's own.
        ASSERT_TRUE(WaitFor([] { return Output("wl-paste --list-types 2>/dev/null").isEmpty(); }));
        recorder.Start(Wanted);
    }

    static SwaySession *session;
    BackendRecorder recorder {MakeWaylandBackend()};
    Programs programs;
};

SwaySession *OnSway::session = nullptr;

} // namespace

TEST_F(OnSway, CopiesOfOtherProgramsArriveInOrder)
{
    programs.Start({"wl-copy", "--foreground", "--type", "image/png"}, Png);
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    programs.Start({"wl-copy", "--foreground", "--type", "image/bmp"}, Bmp);
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 2; }));
    programs.Start({"wl-copy", "--foreground", "--type", "text/uri-list"}, UriList);
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 3; }));
    programs.Start({"wl-copy", "--foreground", "only words"}, {});
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 4; }));
    programs.Start({"wl-copy", "--primary", "--foreground", "selected words"}, {});
    ASSERT_TRUE(
        WaitFor([] { return !Output("wl-paste --primary --list-types 2>/dev/null").isEmpty(); }));
    // Changes come in order: the copy after the primary selection is the fifth one seen.
    programs.Start({"wl-copy", "--foreground", "--type", "text/x-last"}, "last");
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.back()->Offers("text/x-last"); }));

    ASSERT_EQ(recorder.seen.size(), 5u) << "the primary selection never counts";
    EXPECT_EQ(recorder.seen[0]->Bytes("image/png"), Png);
    EXPECT_EQ(recorder.seen[1]->Bytes("image/bmp"), Bmp);
    EXPECT_EQ(recorder.seen[2]->Bytes("text/uri-list"), UriList);
    const ClipboardSnapshot &text = *recorder.seen[3];
    EXPECT_FALSE(text.targets.isEmpty());
    EXPECT_TRUE(text.targets.filter("image/").isEmpty());
    EXPECT_TRUE(text.contents.isEmpty());
}

TEST_F(OnSway, NewerCopiesSupersedeAndNoneArrivesTwice)
{
    // Each owner is in place before the next starts, so the compositor's order is known.
    for (int copy = 1; copy <= 8; ++copy)
        programs.Owner("serve", QByteArray::number(copy), "image/png");
    ASSERT_TRUE(recorder.WaitLast("image/png", "8"));
    // One more, once seen, shows that nothing of the eight can still come.
    programs.Owner("serve", "9", "image/png");
    ASSERT_TRUE(recorder.WaitLast("image/png", "9"));
    EXPECT_TRUE(recorder.RoseTo("image/png", 8, 9)) << "in order and never twice";
}

TEST_F(OnSway, StoppedOwnerCostsTheDeadlineAndLaterCopiesStillArrive)
{
    const pid_t stopped = programs.Owner("stop", Png, "image/png");
    int status = 0;
    ASSERT_EQ(waitpid(stopped, &status, WUNTRACED), stopped);
    ASSERT_TRUE(WIFSTOPPED(status));

    const int deadline = static_cast<int>(ChangeDeadline.count());
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }, deadline + 3000));
    EXPECT_EQ(recorder.seen[0]->targets, QStringList {"image/png"});
    EXPECT_TRUE(recorder.seen[0]->contents.isEmpty()) << "nothing arrived within the deadline";

    programs.Start({"wl-copy", "--foreground", "--type", "image/bmp"}, Bmp);
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 2; }));
    EXPECT_EQ(recorder.seen[1]->Bytes("image/bmp"), Bmp);
}

TEST_F(OnSway, OwnerThatExitsMidTransferLeavesLaterCopiesUnharmed)
{
    QByteArray large(3 << 20, 'x');
    large.replace(0, Png.size(), Png);
    programs.Owner("partial", large, "image/png");
    programs.Start({"wl-copy", "--foreground", "--type", "image/png"}, Png);
    ASSERT_TRUE(WaitFor([&] {
        return !recorder.seen.empty() && recorder.seen.back()->Bytes("image/png") == Png;
    }));
    // The owner's exit empties the clipboard, which ends a read still going. A pipe's end looks
    // the same whether the owner finished or died, so what came before may have been handed on:
    // never more than came, and the decoder treats it as the hostile input it may be.
    ASSERT_LE(recorder.seen.size(), 2u);
    if (recorder.seen.size() == 2) {
        EXPECT_EQ(recorder.seen[0]->Bytes("image/png"), large.left(large.size() / 2));
    }
}

TEST_F(OnSway, OurOfferIsReadableByOthersAndNotReadBack)
{
    const int asked = recorder.chooserCalls;
    recorder.backend->Offer({{"image/png", Png}, {"image/bmp", Bmp}, {Marker, {}}});
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.size() == 1; }));
    EXPECT_TRUE(recorder.seen[0]->contents.isEmpty());
    EXPECT_EQ(recorder.chooserCalls, asked);

    EXPECT_EQ(Output("wl-paste --list-types"), "image/png\nimage/bmp\n" + Marker.toUtf8() + "\n");
    EXPECT_EQ(Output("wl-paste --no-newline --type image/png"), Png);
    EXPECT_EQ(Output("wl-paste --no-newline --type image/bmp"), Bmp);
    EXPECT_EQ(Output("wl-paste --no-newline --type " + Marker.toStdString()), "");
    programs.Start({"wl-copy", "--foreground", "--type", "text/x-last"}, "last");
    ASSERT_TRUE(WaitFor([&] { return recorder.seen.back()->Offers("text/x-last"); }));
    EXPECT_EQ(recorder.seen.size(), 2u) << "pasting elsewhere is no change";
}
