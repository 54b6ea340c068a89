#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

namespace screenstest {

// The item of a menu, or of one of its submenus, shown with that title or carrying it
// as its data; none when no item has it.
inline QAction* itemTitled(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title || action->data().toString() == title)
            return action;
        if (action->menu() != nullptr)
            if (QAction* inner = itemTitled(action->menu(), title))
                return inner;
    }
    return nullptr;
}

// The shown titles of a menu's items, separators left out.
inline QStringList titles(QMenu* menu)
{
    QStringList list;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            list << action->text();
    return list;
}

} // namespace screenstest
