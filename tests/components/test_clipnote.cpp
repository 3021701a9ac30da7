// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/ClipNote.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

// Offscreen, the clipboard works inside the process and announces every change at once.
TEST(ClipNote, RaisesOncePerChangeOnlyWhileActive)
{
    // The owner is a widget; a note given a plain object as owner throws instead, as a later test
    // shows.
    QWidget owner;
    TClipNote note(&owner);
    int raised = 0;
    QObject *sender = nullptr;
    // The handler counts raises and keeps the sender, which must be the note itself and not the
    // clipboard.
    note.OnClipboardChange = [&](QObject *from) {
        ++raised;
        sender = from;
    };
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(raised, 0); // Active starts false
    note.Active = true;
    QGuiApplication::clipboard()->setText(QStringLiteral("one"));
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(sender, &note);
    // A change made while inactive is dropped, not held back: switching back on raises exactly
    // once more, for "three" alone.
    note.Active = false;
    QGuiApplication::clipboard()->setText(QStringLiteral("two"));
    EXPECT_EQ(raised, 1);
    note.Active = true;
    QGuiApplication::clipboard()->setText(QStringLiteral("three"));
    EXPECT_EQ(raised, 2);
}

TEST(ClipNote, SelectionChangesAreNotClipboardChanges)
{
    QWidget owner;
    TClipNote note(&owner);
    note.Active = true;
    int raised = 0;
    note.OnClipboardChange = [&](QObject *) { ++raised; };
    // Only the selection is written here, which the note must not take for a clipboard change.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"), QClipboard::Selection);
    EXPECT_EQ(raised, 0);
}

TEST(ClipNote, WithoutOwnerItStaysInert)
{
    // A null owner is accepted without throwing, but the note then never starts watching.
    TClipNote note(nullptr);
    note.Active = true;
    int raised = 0;
    note.OnClipboardChange = [&](QObject *) { ++raised; };
    QGuiApplication::clipboard()->setText(QStringLiteral("inert"));
    EXPECT_EQ(raised, 0);
    EXPECT_FALSE(note.Watching());
}

TEST(ClipNote, AnOwnerThatIsNoWindowIsRefused)
{
    // A QObject that is no widget makes the constructor throw EInvalidCast.
    QObject notAWindow;
    try {
        TClipNote note(&notAWindow);
        FAIL();
    } catch (const EInvalidCast &error) {
        EXPECT_STREQ(error.what(), "Invalid class typecast");
    }
    // The failed construction must leave no child behind under the would-be owner.
    EXPECT_TRUE(notAWindow.children().isEmpty());
}

TEST(ClipNote, GoesWithItsOwner)
{
    // Both are on the heap so the owner can be deleted mid-test with the note as its child.
    auto *owner = new QWidget;
    auto *made = new TClipNote(owner);
    made->Active = true;
    // QPointer turns null when its object is destroyed, which shows whether deleting the owner
    // took the note with it.
    QPointer<TClipNote> note = made;
    int raised = 0;
    note->OnClipboardChange = [&](QObject *) { ++raised; };
    delete owner;
    QGuiApplication::clipboard()->setText(QStringLiteral("after"));
    EXPECT_TRUE(note.isNull());
    EXPECT_EQ(raised, 0);
}

TEST(ClipNote, TheHandlerReadsTheChangesSnapshotOfTheChosenTargets)
{
    QWidget owner;
    QStringList offeredToChooser;
    // The chooser sees every offered target and returns those whose bytes the snapshot reads, here
    // only image/png.
    TClipNote note(&owner, [&](const QStringList &offered) {
        offeredToChooser = offered;
        return QStringList {QStringLiteral("image/png")};
    });
    note.Active = true;
    SnapshotPtr seen;
    // The snapshot is taken inside the handler, since outside it Snapshot() is empty.
    note.OnClipboardChange = [&](QObject *) { seen = note.Snapshot(); };
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), "png bytes");
    mime->setData(QStringLiteral("image/bmp"), "bmp bytes");
    // The clipboard takes ownership of the mime data, so the test never deletes it.
    QGuiApplication::clipboard()->setMimeData(mime);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(offeredToChooser.contains(QStringLiteral("image/bmp")));
    // Offers covers every target on the clipboard, while contents holds bytes only for the chosen
    // ones.
    EXPECT_TRUE(seen->Offers(QStringLiteral("image/bmp")));
    EXPECT_EQ(seen->Bytes(QStringLiteral("image/png")), "png bytes");
    EXPECT_FALSE(seen->contents.contains(QStringLiteral("image/bmp"))); // not chosen
    EXPECT_FALSE(note.Snapshot()); // only while the handler runs

    // What is offered through the notifier is on the clipboard for others, not raised to us.
    seen.reset();
    note.Active = false;
    // Offer writes the given target and bytes to the system clipboard, as reading it back
    // confirms.
    note.Offer({{QStringLiteral("image/png"), "ours"}});
    EXPECT_FALSE(seen);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), "ours");
}
