// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

TEST(DisplayKey, OneKeyPerDesktop)
{
    const struct {
        const char *platform, *x11, *wayland, *key;
    } cases[] = {
        {"xcb", ":0", "", "x11-:0"},
        {"xcb", ":0.0", "", "x11-:0"},     // a screen of the same display
        {"xcb", "unix:0.1", "", "x11-:0"}, // the local socket named outright
        {"xcb", ":1", "wayland-0", "x11-:1"},
        {"xcb", "localhost:10.0", "", "x11-localhost:10"},
        {"wayland", ":0", "wayland-1", "wayland-1"},
        {"wayland", "", "", "wayland-0"},
        {"wayland", "", "/run/user/1000/wayland-2", "wayland-_run_user_1000_wayland-2"},
        {"offscreen", ":0", "", "offscreen"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.x11 + " " + c.wayland);
        EXPECT_EQ(DisplayKey(c.platform, c.x11, c.wayland), c.key);
    }
    // Whatever the display is called, the key stays one short file name.
    const QString key = DisplayKey("wayland", "", QString(300, u'/'));
    EXPECT_FALSE(key.contains(u'/'));
    EXPECT_LE(key.size(), 48);
}

TEST(SingleInstance, OnlyOneHoldsTheLockUntilItGoes)
{
    QTemporaryDir folder;
    auto first = std::make_unique<SingleInstance>(folder.path(), "x11-:5");
    ASSERT_TRUE(first->Primary());
    EXPECT_FALSE(SingleInstance(folder.path(), "x11-:5").Primary());
    EXPECT_TRUE(SingleInstance(folder.path(), "x11-:6").Primary()) << "another desktop is free";
    first.reset();
    EXPECT_TRUE(SingleInstance(folder.path(), "x11-:5").Primary());
}

TEST(SingleInstance, LaterStartReachesTheHolderPastADeadSocket)
{
    QTemporaryDir folder;
    SingleInstance holder(folder.path(), "x11-:7");
    ASSERT_TRUE(holder.Primary());
    {
        QFile dead(holder.SocketPath()); // what a killed holder leaves
        ASSERT_TRUE(dead.open(QIODevice::WriteOnly));
    }
    QByteArray received = "none";
    ASSERT_TRUE(holder.Listen([&](const QByteArray &token) { received = token; }));

    const SingleInstance later(folder.path(), "x11-:7");
    ASSERT_FALSE(later.Primary());
    const struct {
        QByteArray sent, expected;
    } cases[] = {
        {"", ""},
        {"gnome-shell/Clipstow/1234-5-host_TIME42", "gnome-shell/Clipstow/1234-5-host_TIME42"},
        {"two words", ""}, // not a token: nothing of it is passed on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        received = "none";
        auto asked
            = std::async(std::launch::async, [&] { return later.ActivateRunning(c.sent, 5000); });
        while (asked.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        EXPECT_TRUE(asked.get());
        for (int i = 0; i < 50 && received == "none"; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(received, c.expected);
    }
}

TEST(SingleInstance, LaterStartGivesUpWhenNobodyListens)
{
    QTemporaryDir folder;
    SingleInstance holder(folder.path(), "x11-:8"); // locked, but never listening
    const SingleInstance later(folder.path(), "x11-:8");
    EXPECT_FALSE(later.ActivateRunning({}, 300));
}
