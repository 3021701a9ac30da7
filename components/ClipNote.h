#pragma once

#include "graphics/Errors.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

// An owner that is not a window ("Invalid class typecast").
class EInvalidCast : public Exception
{
public:
    using Exception::Exception;
};

// Tells its owner window that the clipboard's content changed. It does not look at the content.
// X keeps no viewer chain: the notice is Qt's change signal for the CLIPBOARD selection, which
// arrives through XFixes whether the window is focused, minimised or hidden.
class TClipNote : public QObject
{
public:
    // No owner: inert, never raises. An owner that is no widget: throws EInvalidCast. A widget:
    // watches until the owner is destroyed. Active starts false.
    explicit TClipNote(QObject *owner);
    ~TClipNote() override;

    // When false, changes are not passed to OnClipboardChange; watching goes on.
    bool Active = false;
    // Raised with the notifier as sender, on the GUI thread, inside Qt's signal delivery: the
    // handler must not throw.
    std::function<void(QObject *sender)> OnClipboardChange;

    bool Watching() const { return static_cast<bool>(m_connection); }

private:
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_ownerGone;
    void Unhook();
    void changed();
};
