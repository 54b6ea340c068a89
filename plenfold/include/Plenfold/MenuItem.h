#pragma once

#include <Plenfold/PlenfoldExport.h>

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>

namespace Plenfold {

class Menu;

// One entry of a menu: a row with a title and an optional image, a row made of a
// custom widget, or a separator. Copies keep the id of their original, which is how
// the menu recognises an item again. An image marked as a mask (QIcon::setIsMask) is
// tinted with the configured tint colours; other images are drawn as they are.
class PLENFOLD_EXPORT MenuItem {
public:
    using Action = std::function<void()>;

    // A row that shows the widget instead of a title. The menu borrows the widget
    // while it is shown and gives it back (unparented, hidden) when it closes; it never
    // deletes it.
    explicit MenuItem(QWidget* customView);
    MenuItem(const QString& title, const QIcon& image, QWidget* customView, bool isSelectable,
             Action action);

    static MenuItem separator();

    bool isEnabled = true;

    const QUuid& id() const { return m_id; }
    QString debugDescription() const;

private:
    friend class Menu;
    friend class MenuItemAccess;
    MenuItem();

    QUuid m_id;
    Action m_action;
    QString m_title;
    QIcon m_image;
    bool m_isSelectable = false;
    QPointer<QWidget> m_customView;
    bool m_isSeparator = false;
};

} // namespace Plenfold
