// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/ClipNote.h"
#include "support/ClipOwner.h"
#include "support/XClip.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Watched {
    QWidget owner;
    TClipNote *note = new TClipNote(&owner);
    std::vector<QStringList> raised; // the targets offered at each notice

    Watched()
    {
        owner.show();
        note->OnClipboardChange = [this](QObject *) {
            raised.push_back(note->Snapshot() ? note->Snapshot()->targets : QStringList());
        };
        note->Active = true;
    }
    // A later copy that must be noticed: once it is, whatever came before it has come.
    bool WaitRaisedWith(const QString &target)
    {
        return WaitFor([&] { return !raised.empty() && raised.back().contains(target); });
    }
};

} // namespace

TEST(NotifierOnX, AnotherProgramsCopyRaisesOnce)
{
    Watched watched;
    ASSERT_TRUE(OfferWithXclip("image/png", QByteArray("\x89PNG\r\n\x1a\n", 8)));
    ASSERT_TRUE(WaitFor([&] { return !watched.raised.empty(); }));
    ASSERT_TRUE(OfferWithXclip("text/x-later", "later"));
    ASSERT_TRUE(watched.WaitRaisedWith("text/x-later"));
    ASSERT_EQ(watched.raised.size(), 2u);
    EXPECT_TRUE(watched.raised[0].contains("image/png"));
}

TEST(NotifierOnX, InactiveRaisesNothingAndResumesWhenActive)
{
    Watched watched;
    watched.note->Active = false;
    ASSERT_TRUE(OfferWithXclip("text/x-one", "one"));
    // Changes are read one after another: once the next owner is asked for its list, the change
    // before has been handed over to the notifier, and dropped there while it is inactive.
    ClipOwner next({{"text/x-next", QByteArray("next")}});
    ASSERT_TRUE(next.Ready());
    ASSERT_TRUE(next.WaitAsked("TARGETS"));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(watched.raised.empty());

    watched.note->Active = true;
    ASSERT_TRUE(OfferWithXclip("text/x-two", "two"));
    ASSERT_TRUE(watched.WaitRaisedWith("text/x-two"));
    for (const QStringList &targets : watched.raised)
        EXPECT_FALSE(targets.contains("text/x-one"));
}

// Whether a copy is captured is decided by "Watch clipboard" as it was when the copy was made,
// however long its owner then takes to hand the bytes over.
TEST(NotifierOnX, WatchingCountsAsItWasWhenTheClipboardChanged)
{
    QWidget window;
    window.show();
    auto *note = new TClipNote(&window, [](const QStringList &) { return QStringList {"image/png"}; });
    std::vector<QByteArray> raised;
    note->OnClipboardChange = [&](QObject *) { raised.push_back(note->Snapshot()->Bytes("image/png")); };

    // Made while watching; watching is switched off while the slow owner is still sending.
    note->Active = true;
    {
        ClipOwner slow({{"image/png", "made while watching"}}, {"--stall", "1500"});
        ASSERT_TRUE(slow.Ready());
        ASSERT_TRUE(slow.WaitAsked("image/png"));
        note->Active = false;
        ASSERT_TRUE(WaitFor([&] { return !raised.empty(); }));
        EXPECT_EQ(raised.back(), "made while watching");
    }

    // Made while not watching; watching is switched on before the slow owner could have sent.
    raised.clear();
    ClipOwner slow({{"image/png", "made while not watching"}}, {"--stall", "1500"});
    ASSERT_TRUE(slow.Ready());
    ASSERT_TRUE(slow.WaitAsked("TARGETS")); // the change has been noticed
    note->Active = true;
    EXPECT_FALSE(WaitFor([&] { return !raised.empty(); }, 3000));
}

TEST(NotifierOnX, WhatWasThereBeforeTheWindowRaisesNothing)
{
    ASSERT_TRUE(OfferWithXclip("text/plain", "already there"));
    Watched watched;
    ASSERT_TRUE(OfferWithXclip("text/x-later", "later"));
    ASSERT_TRUE(watched.WaitRaisedWith("text/x-later"));
    EXPECT_EQ(watched.raised.size(), 1u);
}

TEST(NotifierOnX, NothingAfterTheOwnerWindowIsGone)
{
    int raised = 0;
    QPointer<TClipNote> gone;
    {
        QWidget owner;
        owner.show();
        auto *note = new TClipNote(&owner);
        note->Active = true;
        note->OnClipboardChange = [&](QObject *) { ++raised; };
        gone = note;
    }
    EXPECT_TRUE(gone.isNull()) << "the notifier goes with its owner";
    // Another window's notifier sees the copy; the one that is gone does not.
    Watched other;
    ASSERT_TRUE(OfferWithXclip("text/plain", "after"));
    ASSERT_TRUE(other.WaitRaisedWith("text/plain"));
    EXPECT_EQ(raised, 0);
}
