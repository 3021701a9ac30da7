// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClipNote.h"

#include "clipboard/ChooseBackend.h"
#include "components/clipboard/OwnerMarker.h"

#include <QWidget>

TClipNote::TClipNote(
    QObject *owner, TargetChooser chooser, std::unique_ptr<ClipboardBackend> backend)
    : QObject(owner)
{
    if (!owner)
        return;
    auto *window = qobject_cast<QWidget *>(owner);
    if (!window) {
        setParent(nullptr);
        throw EInvalidCast("Invalid class typecast");
    }
    if (backend) {
        m_backend = std::move(backend);
    } else {
        BackendChoice choice = ChooseBackend();
        m_backend = std::move(choice.backend);
        m_seesOnlyWhenActive = choice.seesOnlyWhenActive;
        m_extensionServesAnother = choice.extensionServesAnother;
    }
    // Changes are delivered on the GUI thread; the backend, and with it every delivery still on
    // its way, goes with the owner.
    m_backend->Start(
        std::move(chooser), [this](SnapshotPtr snapshot) { changed(std::move(snapshot)); },
        [this] { return Active.load(); });
    m_ownerGone = connect(window, &QObject::destroyed, this, [this] { Unhook(); });
}

TClipNote::~TClipNote()
{
    Unhook();
}

void TClipNote::Unhook()
{
    disconnect(m_ownerGone);
    m_ownerGone = {};
    m_backend.reset();
}

void TClipNote::Offer(ClipboardContent content)
{
    if (m_backend)
        m_backend->Offer(std::move(content));
}

QString TClipNote::BackendName() const
{
    return m_backend ? QString::fromLatin1(m_backend->Name()) : QString();
}

void TClipNote::changed(SnapshotPtr snapshot)
{
    if (!snapshot->Offers(OwnerMarkerTarget))
        ++m_foreignChanges;
    // Whether it counts was decided as the clipboard changed, not now that its bytes are here.
    if (snapshot->watched)
        handOver(std::move(snapshot));
}

void TClipNote::Deliver(SnapshotPtr snapshot)
{
    handOver(std::move(snapshot));
}

void TClipNote::handOver(SnapshotPtr snapshot)
{
    if (!OnClipboardChange)
        return;
    // A handler that opens a box runs a nested event loop, in which the next change can be
    // handled: each keeps its own snapshot.
    SnapshotPtr outer = std::exchange(m_snapshot, std::move(snapshot));
    struct Restore {
        SnapshotPtr &current;
        SnapshotPtr outer;
        ~Restore() { current = std::move(outer); }
    } restore {m_snapshot, std::move(outer)};
    OnClipboardChange(this);
}
