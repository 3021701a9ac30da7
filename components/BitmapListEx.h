// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PackWorker.h"
#include "graphics/Errors.h"
#include "graphics/PixelPack.h"
#include "graphics/TBitmap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QObject;

// An index outside the list ("List index out of bounds (%d)").
class EListError : public Exception
{
public:
    using Exception::Exception;
};

// The parked images, oldest first. The list owns its bitmaps: removing an entry, clearing the
// list and destroying it destroy them; everyone else only borrows an entry for one handler.
//
// Behind the bitmaps, the list holds idle entries packed (losslessly compressed): the shown entry
// and its two neighbours stay unpacked, a background worker packs the others and unpacks the
// neighbours ahead of a step, and GetBitmap unpacks on demand. The worker's results are taken on
// the GUI thread, at the next call on the list or from the event loop, never in between. A
// bitmap borrowed through GetBitmap stays as it is until the next call on the list or the next
// turn of the event loop; after that an entry far from the shown one may be packed again.
class tBitmapList
{
public:
    tBitmapList();
    ~tBitmapList();
    tBitmapList(const tBitmapList &) = delete;
    tBitmapList &operator=(const tBitmapList &) = delete;

    // Appends the bitmap (not null) and takes ownership; returns its 0-based index.
    int AddBitmap(std::unique_ptr<TBitmap> bitmap);
    // The entry at a 0-based index, still owned by the list, unpacked if it was packed; throws
    // EListError outside 0 … Count() − 1, and EOutOfResources when there is no memory to unpack
    // it (the entry stays parked as it was).
    TBitmap &GetBitmap(int index);
    int Count() const { return static_cast<int>(m_items.size()); }
    // Removes and destroys the entry holding this object; its former index, or −1 when the list
    // does not hold it.
    int Remove(const TBitmap *bitmap);
    void Clear();

    // The entry the view shows (0-based), or −1 for none: it and its neighbours stay unpacked.
    void SetShownIndex(int index);
    // maker(GetBitmap(index), size), kept from an earlier call with the same size while the
    // entry has not changed, so that painting thumbnails does not unpack every image. Entries
    // packed afterwards get one of the last size asked for as they are packed.
    TBitmap Thumbnail(int index, int size, ThumbnailMaker maker);

    // Takes the worker's results and lets it finish everything there is to do: for tests and
    // benchmarks, which need a settled state to look at.
    void Settle();
    // Whether the entry's pixels are held packed only.
    bool IsPacked(int index) const;
    // Bytes of pixels, packed forms and thumbnails the list holds.
    std::int64_t HeldBytes() const;

private:
    struct Entry;

    void service();
    void takeResults();
    void enforce();
    void refresh(Entry &entry);
    void postPack(Entry &entry, bool pack, bool thumbnail);
    void postUnpack(Entry &entry);
    bool near(std::size_t index) const;
    void unpacked(Entry &entry, TBitmap pixels);
    Entry *find(PackWorker::Id id);
    std::int64_t pendingBytes() const;

    std::vector<std::unique_ptr<Entry>> m_items;
    int m_shown = -1;
    PackWorker::Id m_nextId = 1;
    ThumbnailMaker m_thumbnailMaker = nullptr;
    int m_thumbnailSize = 0;
    // Wakes the GUI thread to take results while nothing calls the list.
    std::unique_ptr<QObject> m_waker;
    std::shared_ptr<std::atomic<bool>> m_wakePosted;
    PackWorker m_worker; // last: it stops before the rest goes
};
