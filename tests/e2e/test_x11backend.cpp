// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/clipboard/ChooseBackend.h"
#include "components/clipboard/X11Backend.h"
#include "support/ClipOwner.h"
#include "support/XClip.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Bytes no two offsets of which are alike in a short window, so a lost or repeated chunk shows.
QByteArray Payload(qsizetype size, char seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return bytes;
}

// Our backend on the test's own X server, asking for every image target it is offered.
struct Watching {
    std::unique_ptr<ClipboardBackend> backend;
    std::vector<SnapshotPtr> seen;

    explicit Watching(ClipboardLimits limits = {})
        : backend(MakeX11Backend(limits))
    {
        if (!backend)
            return;
        backend->Start(
            [](const QStringList &offered) {
                QStringList images;
                for (const QString &target : offered) {
                    if (target.startsWith(QLatin1String("image/")))
                        images.push_back(target);
                }
                return images;
            },
            [this](SnapshotPtr snapshot) { seen.push_back(std::move(snapshot)); });
    }
    bool WaitSeen(std::size_t count, int milliseconds = PatientMilliseconds)
    {
        return WaitFor([&] { return seen.size() >= count; }, milliseconds);
    }
};

} // namespace

TEST(X11Backend, WhatTheClipboardHeldAtStartIsNoChangeAndEachCopyComesOnce)
{
    ASSERT_TRUE(OfferWithXclip("image/png", "held before"));
    Watching watching;
    ASSERT_TRUE(watching.backend);
    EXPECT_STREQ(watching.backend->Name(), "x11");

    // Changes come in order: the first one seen is the first copy after the start, and the copy
    // after it is the second, so neither the held content nor a repeat came in between.
    ClipOwner owner(
        {{"text/plain", "words"}, {"image/bmp", "BM not really"}, {"image/png", Payload(3000)}});
    ASSERT_TRUE(owner.Ready());
    ASSERT_TRUE(watching.WaitSeen(1));
    ASSERT_TRUE(OfferWithXclip("image/png", "after"));
    ASSERT_TRUE(watching.WaitSeen(2));
    ASSERT_EQ(watching.seen.size(), 2u);
    EXPECT_EQ(watching.seen[1]->Bytes("image/png"), "after");
    const ClipboardSnapshot &snapshot = *watching.seen[0];
    EXPECT_EQ(snapshot.targets, QStringList({"text/plain", "image/bmp", "image/png"}));
    EXPECT_EQ(snapshot.Bytes("image/png"), Payload(3000));
    EXPECT_EQ(snapshot.Bytes("image/bmp"), "BM not really");
    EXPECT_FALSE(snapshot.contents.contains("text/plain")); // not asked for
}

TEST(X11Backend, AnOwnerThatNeverAnswersCostsTheDeadlineWithoutHoldingTheCaller)
{
    Watching watching;
    ClipOwner silent({{"image/png", Payload(100)}}, {"--ignore"});
    ASSERT_TRUE(silent.Ready());
    // Posted now, run long before the owner's deadline is up: nothing waits on the owner here.
    bool answered = false;
    std::size_t seenWhenAnswered = 99;
    QTimer::singleShot(0, [&] {
        answered = true;
        seenWhenAnswered = watching.seen.size();
    });
    ASSERT_TRUE(watching.WaitSeen(1));
    EXPECT_TRUE(answered);
    EXPECT_EQ(seenWhenAnswered, 0u);
    EXPECT_TRUE(watching.seen[0]->Offers("image/png"));
    EXPECT_TRUE(watching.seen[0]->contents.isEmpty());

    OfferWithXclip("image/png", Payload(500, 3));
    ASSERT_TRUE(watching.WaitSeen(2));
    EXPECT_EQ(watching.seen[1]->Bytes("image/png"), Payload(500, 3));
}

TEST(X11Backend, ANewerCopySupersedesAReadInFlight)
{
    Watching watching;
    ClipOwner silent({{"image/png", Payload(100)}}, {"--ignore"});
    ASSERT_TRUE(silent.Ready());
    ASSERT_TRUE(silent.WaitAsked("image/png"));
    const QDeadlineTimer silentsDeadline(ChangeDeadline);
    ClipOwner next({{"image/png", Payload(700, 5)}});
    ASSERT_TRUE(next.Ready());
    ASSERT_TRUE(watching.WaitSeen(1));
    // Past the first owner's deadline its change must not come late: the copy made after that
    // is the next one seen.
    ASSERT_TRUE(WaitFor([&] { return silentsDeadline.hasExpired(); }));
    ASSERT_TRUE(OfferWithXclip("image/png", "after"));
    ASSERT_TRUE(watching.WaitSeen(2));
    ASSERT_EQ(watching.seen.size(), 2u);
    EXPECT_EQ(watching.seen[0]->Bytes("image/png"), Payload(700, 5));
    EXPECT_EQ(watching.seen[1]->Bytes("image/png"), "after");
}

TEST(X11Backend, AnOwnerDyingMidTransferGivesNoPartialBytes)
{
    Watching watching;
    {
        ClipOwner dying({{"image/png", Payload(1 << 20)}}, {"--die-mid-incr"});
        ASSERT_TRUE(dying.Ready());
        ASSERT_TRUE(dying.WaitAsked("image/png"));
    }
    // Whatever the dying owner's changes gave is in before the next owner's content arrives.
    ClipOwner next({{"image/png", Payload(2 << 20, 9)}});
    ASSERT_TRUE(next.Ready());
    ASSERT_TRUE(WaitFor([&] {
        return !watching.seen.empty() && watching.seen.back()->contents.contains("image/png");
    }));
    for (std::size_t i = 0; i + 1 < watching.seen.size(); ++i)
        EXPECT_FALSE(watching.seen[i]->contents.contains("image/png")) << i;
    EXPECT_EQ(watching.seen.back()->Bytes("image/png"), Payload(2 << 20, 9));
}

TEST(X11Backend, AFortyMegabyteTargetArrivesWholeInChunks)
{
    // What is checked is the chunked transfer itself; on a loaded machine 40 MB can take longer
    // than a change may, so this reader gets more time. The speed lives in the benchmark.
    Watching watching(ClipboardLimits {std::chrono::seconds(60), TargetSizeCap});
    const QByteArray bmp = Payload(41'000'000, 2);
    ClipOwner owner({{"image/bmp", bmp}}, {"--chunk", "1048576"});
    ASSERT_TRUE(owner.Ready());
    ASSERT_TRUE(watching.WaitSeen(1, 60000));
    EXPECT_TRUE(watching.seen[0]->Bytes("image/bmp") == bmp);
}

TEST(X11Backend, TargetsOverTheCapAreRefusedAndTheOthersStillRead)
{
    // Both ways an owner can send: chunk by chunk (INCR), and in one property.
    const std::pair<const char *, QStringList> cases[] = {
        {"incr", {}},
        {"whole", {"--chunk", "1048576"}},
    };
    for (const auto &[name, options] : cases) {
        SCOPED_TRACE(name);
        Watching watching(ClipboardLimits {ChangeDeadline, 200000});
        ClipOwner owner(
            {{"image/png", Payload(300000)}, {"image/bmp", Payload(150000, 1)}}, options);
        ASSERT_TRUE(owner.Ready());
        ASSERT_TRUE(watching.WaitSeen(1));
        EXPECT_TRUE(watching.seen[0]->Offers("image/png"));
        EXPECT_FALSE(watching.seen[0]->contents.contains("image/png"));
        EXPECT_EQ(watching.seen[0]->Bytes("image/bmp"), Payload(150000, 1));
    }
}

TEST(X11Backend, OurOfferIsServedToOthersAndNeverReadBack)
{
    Watching watching;
    const QByteArray big = Payload(5 << 20, 4); // several of our chunks: sent through INCR
    watching.backend->Offer(
        {{"image/png", "small"}, {"image/bmp", big}, {"application/x-clipstow-owner", "1"}});
    ASSERT_TRUE(watching.WaitSeen(1));
    EXPECT_EQ(watching.seen[0]->targets,
        QStringList({"image/png", "image/bmp", "application/x-clipstow-owner"}));
    EXPECT_TRUE(watching.seen[0]->contents.isEmpty());

    // xclip blocks on us; our answers come from the worker, so waiting here is fine.
    EXPECT_EQ(ReadWithXclip("image/png"), "small");
    EXPECT_EQ(ReadWithXclip("image/bmp"), big);
    const QByteArray targets = ReadWithXclip("TARGETS");
    EXPECT_TRUE(targets.contains("image/bmp")) << targets.constData();
    EXPECT_TRUE(targets.contains("application/x-clipstow-owner"));
    EXPECT_TRUE(ReadWithXclip("text/plain").isEmpty());

    // Another owner takes over: we stop serving and read its content as any other change.
    ASSERT_TRUE(OfferWithXclip("image/png", "theirs"));
    ASSERT_TRUE(watching.WaitSeen(2));
    EXPECT_EQ(watching.seen[1]->Bytes("image/png"), "theirs");
}

// Asks the clipboard's owner for several targets at once (MULTIPLE), as some programs do, on a
// connection of the test's own; returns each pair's answer, empty for a refused one.
std::vector<QByteArray> ReadMultiple(const std::vector<const char *> &targets)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const auto atom = [&](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    const xcb_window_t window = xcb_generate_id(connection);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    std::vector<xcb_atom_t> pairs;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        pairs.push_back(atom(targets[i]));
        pairs.push_back(atom(("TEST_PROPERTY_" + std::to_string(i)).c_str()));
    }
    const xcb_atom_t request = atom("TEST_MULTIPLE");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, request, atom("ATOM_PAIR"), 32,
        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    xcb_convert_selection(
        connection, window, atom("CLIPBOARD"), atom("MULTIPLE"), request, XCB_CURRENT_TIME);
    xcb_flush(connection);
    std::vector<QByteArray> answers;
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        const bool notified = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
        std::free(event);
        if (notified)
            break;
    }
    const auto read = [&](xcb_atom_t property) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(connection,
            xcb_get_property(
                connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply)),
            xcb_get_property_value_length(reply));
        std::free(reply);
        return bytes;
    };
    const QByteArray written = read(request);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        xcb_atom_t property = XCB_NONE;
        if (static_cast<std::size_t>(written.size()) >= (2 * i + 2) * 4)
            std::memcpy(&property, written.constData() + (2 * i + 1) * 4, 4);
        answers.push_back(property == XCB_NONE ? QByteArray() : read(property));
    }
    xcb_disconnect(connection);
    return answers;
}

TEST(X11Backend, SeveralTargetsAskedAtOnceAreAnsweredEach)
{
    Watching watching;
    watching.backend->Offer({{"image/png", "png bytes"}, {"image/bmp", "bmp bytes"}});
    ASSERT_TRUE(watching.WaitSeen(1));
    const std::vector<QByteArray> answers = ReadMultiple({"image/bmp", "text/plain", "image/png"});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], "bmp bytes");
    EXPECT_TRUE(answers[1].isEmpty()); // not offered: refused in its pair
    EXPECT_EQ(answers[2], "png bytes");
}

TEST(X11Backend, TheSessionPicksTheBackend)
{
    EXPECT_STREQ(ChooseBackend().backend->Name(), "x11");
    // A Wayland session without a background protocol: Qt's view, and the user is told.
    qputenv("WAYLAND_DISPLAY", "clipstow-test-no-such-display");
    const BackendChoice choice = ChooseBackend();
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_STREQ(choice.backend->Name(), "qt");
    EXPECT_TRUE(choice.seesOnlyWhenActive);
}

// Our copy-back outlives us where a clipboard manager runs: at the end it is handed over
// (SAVE_TARGETS on CLIPBOARD_MANAGER), and the manager offers it once we are gone.
TEST(X11Backend, AtTheEndOurOfferIsHandedToARunningClipboardManager)
{
    if (QStandardPaths::findExecutable("xfce4-clipman").isEmpty())
        GTEST_SKIP() << "xfce4-clipman is not installed (tools/install-deps.sh installs it)";
    QProcess manager;
    manager.start("dbus-run-session", {"--", "xfce4-clipman"});
    const auto stop = qScopeGuard([&] {
        manager.terminate();
        if (!manager.waitForFinished(3000))
            manager.kill();
        manager.waitForFinished(2000);
    });
    ASSERT_TRUE(WaitFor([] { return ClipboardOwner("CLIPBOARD_MANAGER") != XCB_NONE; }));

    const QByteArray png = Payload(300000, 5); // more than one request: kept through INCR
    {
        Watching watching;
        ASSERT_TRUE(watching.backend);
        watching.backend->Offer({{"image/png", png}, {"application/x-clipstow-owner", "1"}});
        ASSERT_TRUE(watching.WaitSeen(1));
    }
    ASSERT_TRUE(WaitFor([] { return ClipboardOwner() != XCB_NONE; })) << "nobody kept it";
    EXPECT_EQ(ReadWithXclip("image/png"), png);
}
