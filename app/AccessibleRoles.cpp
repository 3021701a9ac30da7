// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessibleRoles.h"

#include "components/TNTImageRect.h"
#include "components/thumbgrid.h"

#include <QAccessibleWidget>

namespace {

// Neither control declares a class of its own to Qt's meta-object system, so the class name Qt
// asks about is its Qt base; the object itself says which one it is.
QAccessibleInterface *accessibleControl(const QString &, QObject *object)
{
    if (auto *view = dynamic_cast<tTNTImageRect *>(object))
        return new QAccessibleWidget(view, QAccessible::Graphic);
    if (auto *grid = dynamic_cast<TThumbGrid *>(object))
        return new QAccessibleWidget(grid, QAccessible::Table);
    return nullptr;
}

} // namespace

void InstallAccessibleRoles()
{
    QAccessible::installFactory(accessibleControl);
}
