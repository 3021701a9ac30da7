#include "components/ClipNote.h"
#include "support/XClip.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Lets X deliver whatever is on its way, so a notice that should not come has had its chance.
void Settle()
{
    WaitFor([] { return false; }, 400);
}

struct Watched {
    QWidget owner;
    TClipNote *note = new TClipNote(&owner);
    int raised = 0;
    Watched()
    {
        owner.show();
        note->OnClipboardChange = [this](QObject *) { ++raised; };
        note->Active = true;
    }
};

} // namespace

TEST(NotifierOnX, AnotherProgramsCopyRaisesOnce)
{
    Watched watched;
    Settle();
    OfferWithXclip("image/png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(WaitFor([&] { return watched.raised > 0; }));
    Settle();
    EXPECT_EQ(watched.raised, 1);
}

TEST(NotifierOnX, InactiveRaisesNothingAndResumesWhenActive)
{
    Watched watched;
    watched.note->Active = false;
    Settle();
    OfferWithXclip("text/plain", "one");
    Settle();
    EXPECT_EQ(watched.raised, 0);
    watched.note->Active = true;
    OfferWithXclip("text/plain", "two");
    EXPECT_TRUE(WaitFor([&] { return watched.raised == 1; }));
}

TEST(NotifierOnX, WhatWasThereBeforeTheWindowRaisesNothing)
{
    OfferWithXclip("text/plain", "already there");
    Settle();
    Watched watched;
    Settle();
    EXPECT_EQ(watched.raised, 0);
}

TEST(NotifierOnX, NothingAfterTheOwnerWindowIsGone)
{
    int raised = 0;
    {
        QWidget owner;
        owner.show();
        auto *note = new TClipNote(&owner);
        note->Active = true;
        note->OnClipboardChange = [&](QObject *) { ++raised; };
        Settle();
    }
    OfferWithXclip("text/plain", "after");
    Settle();
    EXPECT_EQ(raised, 0);
}
