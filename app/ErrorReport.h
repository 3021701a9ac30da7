// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DialogSeam.h"

#include <QString>
#include <QWidget>

#include <exception>

// A deliberate cancel: it ends a handler without an error box.
class EAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

// The box text: the error's text with a "." added when its last character sorts after ".".
QString ErrorBoxText(const QString &message);

// The one error box: error icon, the title "Clipstow", the text.
void ShowErrorBox(DialogSeam &dialogs, QWidget *parent, const QString &message);

// Wraps a handler so that nothing it throws unwinds through Qt: an abort is dropped, any other
// error reaches the error box, and the program goes on. The result takes no arguments.
template <typename Handler>
auto Guarded(DialogSeam &dialogs, QWidget *parent, Handler handler)
{
    return [&dialogs, parent, handler] {
        try {
            handler();
        } catch (const EAbort &) {
        } catch (const std::exception &error) {
            ShowErrorBox(dialogs, parent, QString::fromUtf8(error.what()));
        }
    };
}
