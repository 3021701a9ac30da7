#include "ClipNote.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

TClipNote::TClipNote(QObject *owner)
    : QObject(owner)
{
    if (!owner)
        return;
    auto *window = qobject_cast<QWidget *>(owner);
    if (!window) {
        setParent(nullptr);
        throw EInvalidCast("Invalid class typecast");
    }
    // Qt reports only changes made after this point: what the clipboard holds now is never
    // announced.
    m_connection = connect(
        QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                changed();
        });
    m_ownerGone = connect(window, &QObject::destroyed, this, [this] { Unhook(); });
}

TClipNote::~TClipNote()
{
    Unhook();
}

void TClipNote::Unhook()
{
    disconnect(m_connection);
    disconnect(m_ownerGone);
    m_connection = {};
    m_ownerGone = {};
}

void TClipNote::changed()
{
    if (Active && OnClipboardChange)
        OnClipboardChange(this);
}
