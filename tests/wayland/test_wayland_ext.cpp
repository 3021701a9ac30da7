// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/clipboard/WaylandBackend.h"
#include "support/BackendRecorder.h"
#include "support/ExtCompositor.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QString Marker = QStringLiteral("application/x-clipstow-owner");
const QByteArray Png("\x89PNG\r\n\x1a\n-png-body", 18);
const QByteArray Bmp("BM-bmp-body");

} // namespace

TEST(WaylandBackendExt, NoBackendWithoutACompositorOrItsProtocol)
{
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(MakeWaylandBackend(), nullptr) << "no WAYLAND_DISPLAY";

    ExtCompositor bare(false);
    ASSERT_TRUE(bare.Running());
    EXPECT_EQ(MakeWaylandBackend(), nullptr) << "a seat but no data-control manager";

    setenv("WAYLAND_DISPLAY", "clipstow-no-such-socket", 1);
    EXPECT_EQ(MakeWaylandBackend(), nullptr) << "nothing listening";
}

// The compositor offers nothing but the ext manager: every change below crosses the ext binding.
TEST(WaylandBackendExt, ChangesArriveInOrderWithTheChosenBytesOnly)
{
    ExtCompositor compositor;
    ASSERT_TRUE(compositor.Running());
    // The owner's first offer is in place once the owner sees it come back as a change.
    BackendRecorder owner {MakeWaylandBackend()};
    ASSERT_TRUE(owner.backend);
    owner.Start({});
    owner.backend->Offer({{"image/png", Png}});
    ASSERT_TRUE(WaitFor([&] { return owner.seen.size() == 1; }));

    BackendRecorder watcher {MakeWaylandBackend()};
    ASSERT_TRUE(watcher.backend);
    EXPECT_STREQ(watcher.backend->Name(), "wayland");
    watcher.Start({"image/bmp", "text/uri-list"});

    // Changes come in order: had the content held at start been taken for a change, it would be
    // the first one seen.
    owner.backend->Offer({{"text/plain", "hello"}, {"image/png", Png}, {"image/bmp", Bmp}});
    ASSERT_TRUE(WaitFor([&] { return watcher.seen.size() >= 1; }));
    EXPECT_EQ(watcher.seen[0]->targets.size(), 3)
        << "what the clipboard held at start is not a change";
    const ClipboardSnapshot &first = *watcher.seen[0];
    EXPECT_EQ(first.targets, QStringList({"text/plain", "image/png", "image/bmp"}));
    EXPECT_EQ(first.Bytes("image/bmp"), Bmp);
    EXPECT_FALSE(first.contents.contains("image/png")) << "only chosen targets are fetched";

    const QByteArray list("file:///tmp/a.png\r\n");
    owner.backend->Offer({{"text/uri-list", list}});
    ASSERT_TRUE(WaitFor([&] { return watcher.seen.size() >= 2; }));
    EXPECT_EQ(watcher.seen[1]->Bytes("text/uri-list"), list);
    owner.backend->Offer({{"text/x-last", "last"}});
    ASSERT_TRUE(WaitFor([&] { return watcher.seen.back()->Offers("text/x-last"); }));
    EXPECT_EQ(watcher.seen.size(), 3u) << "no change reported twice";
}

TEST(WaylandBackendExt, OwnOfferIsReportedButNeverReadBack)
{
    ExtCompositor compositor;
    BackendRecorder self {MakeWaylandBackend()};
    ASSERT_TRUE(self.backend);
    self.Start({"image/png", "image/bmp", Marker});
    const int asked = self.chooserCalls;

    self.backend->Offer({{"image/png", Png}, {"image/bmp", Bmp}, {Marker, {}}});
    ASSERT_TRUE(WaitFor([&] { return self.seen.size() == 1; }));
    EXPECT_TRUE(self.seen[0]->Offers(Marker));
    EXPECT_TRUE(self.seen[0]->contents.isEmpty());
    EXPECT_EQ(self.chooserCalls, asked);

    // Another client's copy replaces ours: it is read as usual again.
    BackendRecorder other {MakeWaylandBackend()};
    other.backend->Offer({{"image/png", Png}});
    ASSERT_TRUE(WaitFor([&] { return self.seen.size() == 2; }));
    EXPECT_EQ(self.seen[1]->Bytes("image/png"), Png);
}

TEST(WaylandBackendExt, OfferedBytesReachAnotherClientWhole)
{
    ExtCompositor compositor;
    BackendRecorder owner {MakeWaylandBackend()};
    BackendRecorder reader {MakeWaylandBackend()};
    ASSERT_TRUE(owner.backend && reader.backend);
    reader.Start({"image/png"});
    // Larger than any pipe's buffer, so the owner's writes must wait for the reader.
    QByteArray large(24 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 4099);
    owner.backend->Offer({{"image/png", large}, {Marker, {}}});
    ASSERT_TRUE(WaitFor([&] { return reader.seen.size() == 1; }));
    EXPECT_EQ(reader.seen[0]->Bytes("image/png"), large);
}

// A compositor that ends our device, or goes away altogether, leaves a backend that reports no
// more, offers nothing, answers its caller at once and can still be ended.
TEST(WaylandBackendExt, AFinishedDeviceOrALostCompositorEndsWatchingQuietly)
{
    auto compositor = std::make_unique<ExtCompositor>();
    BackendRecorder owner {MakeWaylandBackend()};
    BackendRecorder watcher {MakeWaylandBackend()};
    ASSERT_TRUE(owner.backend && watcher.backend);
    watcher.Start({"image/png"});
    owner.backend->Offer({{"image/png", Png}});
    ASSERT_TRUE(watcher.WaitLast("image/png", Png));

    // finished: the devices are gone, the connections stay. A later client's copy is no change
    // for the watcher, whose own offers go nowhere.
    compositor->FinishDevices();
    watcher.backend->Offer({{"image/png", "from the finished one"}});
    BackendRecorder later {MakeWaylandBackend()};
    BackendRecorder witness {MakeWaylandBackend()};
    ASSERT_TRUE(later.backend && witness.backend);
    witness.Start({"text/x-after"});
    later.backend->Offer({{"text/x-after", "after"}});
    ASSERT_TRUE(witness.WaitLast("text/x-after", "after")) << "the compositor still serves others";
    QCoreApplication::sendPostedEvents();
    for (const SnapshotPtr &seen : watcher.seen)
        EXPECT_FALSE(seen->Offers("text/x-after"));

    // Lost: every connection closes under the backends; they must neither crash nor hang.
    compositor.reset();
    owner.backend->Offer({{"image/png", Png}});
    witness.backend->Offer({{"image/png", Png}});
    EXPECT_EQ(witness.seen.size(), 1u);
    witness.backend.reset();
    later.backend.reset();
    owner.backend.reset();
    watcher.backend.reset();
}
