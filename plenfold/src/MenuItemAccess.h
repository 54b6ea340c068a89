#pragma once

#include <Plenfold/MenuItem.h>

namespace Plenfold {

// The views read the parts of an item that are not public.
class MenuItemAccess {
public:
    static const MenuItem::Action& action(const MenuItem& item) { return item.m_action; }
    static const QString& title(const MenuItem& item) { return item.m_title; }
    static const QIcon& image(const MenuItem& item) { return item.m_image; }
    static QWidget* customView(const MenuItem& item) { return item.m_customView.data(); }
    static bool isSeparator(const MenuItem& item) { return item.m_isSeparator; }
    static bool isSelectable(const MenuItem& item) { return item.m_isSelectable; }
};

} // namespace Plenfold
