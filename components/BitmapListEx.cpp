// SPDX-License-Identifier: GPL-3.0-or-later
#include "BitmapListEx.h"

#include <QCoreApplication>
#include <QObject>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Raw bytes of parked images still waiting for the worker beyond which a new image waits for
// it: only a flood of captures gets there, and memory must stay bounded even then.
constexpr std::int64_t PendingLimit = std::int64_t {512} << 20;

} // namespace

struct tBitmapList::Entry {
    PackWorker::Id id = 0;
    std::unique_ptr<TBitmap> bitmap; // what GetBitmap hands out; no pixels while packed out
    bool packedOut = false;          // the pixels are only in `packed`
    // While unpacked: shares the pixels that `packed` and `thumbnail` were made from, so that a
    // change through the borrowed bitmap (a write copies; an assignment replaces) shows.
    TBitmap basis;
    std::optional<TColor> basisTransparent;
    unsigned version = 0; // counts the changes seen, so a result for older content is dropped
    std::shared_ptr<const graphics::PackedPixels> packed;
    TBitmap thumbnail;
    int thumbnailSize = 0;
    int thumbnailTried = 0; // the size the worker last made one at, also when it could not
    bool packing = false;
    bool unpacking = false;
};

tBitmapList::tBitmapList()
    : m_waker(std::make_unique<QObject>())
    , m_wakePosted(std::make_shared<std::atomic<bool>>(false))
    , m_worker([this] {
        if (!QCoreApplication::instance() || m_wakePosted->exchange(true))
            return;
        QMetaObject::invokeMethod(
            m_waker.get(),
            [this] {
                m_wakePosted->store(false);
                service();
            },
            Qt::QueuedConnection);
    })
{ }

tBitmapList::~tBitmapList() = default;

int tBitmapList::AddBitmap(std::unique_ptr<TBitmap> bitmap)
{
    Q_ASSERT(bitmap);
    service();
    // Only a flood of captures outruns the worker; then each new image waits for it.
    while (pendingBytes() > PendingLimit && !m_worker.Idle()) {
        m_worker.WaitForResult();
        service();
    }
    auto entry = std::make_unique<Entry>();
    entry->id = m_nextId++;
    entry->bitmap = std::move(bitmap);
    entry->basis = *entry->bitmap;
    entry->basisTransparent = entry->bitmap->TransparentColor;
    m_items.push_back(std::move(entry));
    enforce();
    return Count() - 1;
}

TBitmap &tBitmapList::GetBitmap(int index)
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    service();
    Entry &entry = *m_items[static_cast<std::size_t>(index)];
    if (entry.packedOut)
        unpacked(entry, entry.packed->Unpack()); // throws before anything changes
    return *entry.bitmap;
}

int tBitmapList::Remove(const TBitmap *bitmap)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(),
        [bitmap](const auto &item) { return item->bitmap.get() == bitmap; });
    if (found == m_items.end())
        return -1;
    const auto index = static_cast<int>(found - m_items.begin());
    m_worker.Cancel((*found)->id);
    m_items.erase(found);
    if (m_shown > index || m_shown >= Count())
        --m_shown;
    service();
    return index;
}

void tBitmapList::Clear()
{
    m_worker.CancelAll();
    m_items.clear();
    m_shown = -1;
    m_worker.TakeResults();
}

void tBitmapList::SetShownIndex(int index)
{
    m_shown = index;
    for (int near = index - 1; near <= index + 1; ++near)
        if (near >= 0 && near < Count())
            postUnpack(*m_items[static_cast<std::size_t>(near)]);
    service();
}

TBitmap tBitmapList::Thumbnail(int index, int size, ThumbnailMaker maker)
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    m_thumbnailMaker = maker;
    m_thumbnailSize = size;
    service();
    Entry &entry = *m_items[static_cast<std::size_t>(index)];
    refresh(entry);
    if (entry.thumbnailSize == size && !entry.thumbnail.Empty())
        return entry.thumbnail;
    TBitmap thumbnail = maker(GetBitmap(index), size);
    if (!thumbnail.Empty()) {
        entry.thumbnail = thumbnail;
        entry.thumbnailSize = size;
    }
    return thumbnail;
}

void tBitmapList::Settle()
{
    for (;;) {
        service();
        if (m_worker.Idle())
            return;
        m_worker.WaitIdle();
    }
}

bool tBitmapList::IsPacked(int index) const
{
    return m_items.at(static_cast<std::size_t>(index))->packedOut;
}

std::int64_t tBitmapList::HeldBytes() const
{
    std::int64_t bytes = 0;
    for (const auto &entry : m_items) {
        bytes += entry->packedOut ? 0 : entry->bitmap->ByteSize();
        bytes += entry->packed ? static_cast<std::int64_t>(entry->packed->ByteSize()) : 0;
        bytes += entry->thumbnail.ByteSize();
    }
    return bytes;
}

// Takes what the worker has done, then packs out what is far from the shown entry.
void tBitmapList::service()
{
    takeResults();
    enforce();
}

void tBitmapList::takeResults()
{
    for (PackWorker::Result &result : m_worker.TakeResults()) {
        Entry *entry = find(result.id);
        if (!entry)
            continue;
        if (result.wasUnpack) {
            entry->unpacking = false;
            // Dropped when GetBitmap was quicker, or when it failed (GetBitmap will say so).
            if (result.unpacked && entry->packedOut)
                unpacked(*entry, std::move(*result.unpacked));
            continue;
        }
        entry->packing = false;
        refresh(*entry);
        if (result.version != entry->version || entry->packedOut)
            continue;
        if (result.packed)
            entry->packed = std::move(result.packed);
        if (result.thumbnailSize != 0) {
            entry->thumbnailTried = result.thumbnailSize;
            if (!result.thumbnail.Empty()) {
                entry->thumbnail = std::move(result.thumbnail);
                entry->thumbnailSize = result.thumbnailSize;
            }
        }
    }
}

void tBitmapList::enforce()
{
    // Far entries first: their packing gives memory back.
    for (const bool farPass : {true, false}) {
        for (std::size_t index = 0; index < m_items.size(); ++index) {
            if (near(index) == farPass)
                continue;
            Entry &entry = *m_items[index];
            if (entry.packedOut)
                continue;
            refresh(entry);
            if (entry.bitmap->Empty())
                continue;
            // Before the pixels go, a thumbnail at the size the grid last asked for, so painting
            // the grid later does not unpack this entry.
            const bool thumbnailWanted = m_thumbnailMaker && entry.thumbnailSize != m_thumbnailSize
                && entry.thumbnailTried != m_thumbnailSize;
            if (!entry.packed || thumbnailWanted) {
                postPack(entry, !entry.packed, thumbnailWanted);
                continue;
            }
            if (farPass) {
                // The packed form holds the same pixels: the unpacked ones can go.
                *entry.bitmap = TBitmap();
                entry.basis = TBitmap();
                entry.packedOut = true;
            }
        }
    }
}

// Notices a change made through the borrowed bitmap: what was made from the old pixels goes.
void tBitmapList::refresh(Entry &entry)
{
    if (entry.packedOut)
        return;
    if (entry.basis.SharesPixelsWith(*entry.bitmap)
        && entry.basisTransparent == entry.bitmap->TransparentColor)
        return;
    entry.basis = *entry.bitmap;
    entry.basisTransparent = entry.bitmap->TransparentColor;
    entry.packed.reset();
    entry.thumbnail = TBitmap();
    entry.thumbnailSize = 0;
    entry.thumbnailTried = 0;
    ++entry.version;
}

// The entry's pixels, unpacked from its packed form, which stays valid for them.
void tBitmapList::unpacked(Entry &entry, TBitmap pixels)
{
    *entry.bitmap = std::move(pixels);
    entry.basis = *entry.bitmap;
    entry.basisTransparent = entry.bitmap->TransparentColor;
    entry.packedOut = false;
}

void tBitmapList::postPack(Entry &entry, bool pack, bool thumbnail)
{
    if (entry.packing)
        return;
    entry.packing = true;
    PackWorker::Job job;
    job.id = entry.id;
    job.version = entry.version;
    job.bitmap = entry.basis;
    job.pack = pack;
    if (thumbnail) {
        job.thumbnailMaker = m_thumbnailMaker;
        job.thumbnailSize = m_thumbnailSize;
    }
    m_worker.Post(std::move(job));
}

void tBitmapList::postUnpack(Entry &entry)
{
    if (!entry.packedOut || entry.unpacking)
        return;
    entry.unpacking = true;
    PackWorker::Job job;
    job.id = entry.id;
    job.version = entry.version;
    job.packed = entry.packed;
    m_worker.Post(std::move(job));
}

bool tBitmapList::near(std::size_t index) const
{
    return m_shown >= 0 && std::abs(static_cast<int>(index) - m_shown) <= 1;
}

tBitmapList::Entry *tBitmapList::find(PackWorker::Id id)
{
    for (const auto &entry : m_items)
        if (entry->id == id)
            return entry.get();
    return nullptr;
}

std::int64_t tBitmapList::pendingBytes() const
{
    std::int64_t bytes = 0;
    for (const auto &entry : m_items)
        if (!entry->packedOut && !entry->packed)
            bytes += entry->bitmap->ByteSize();
    return bytes;
}
