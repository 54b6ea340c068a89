/*
 * Gives each item a fresh random identifier at construction and builds separators as otherwise
 * empty items; separators and titled items describe themselves differently for debugging.
 */
#include <Plenfold/MenuItem.h>

namespace Plenfold {

MenuItem::MenuItem() : m_id(QUuid::createUuid()) {}

MenuItem::MenuItem(QWidget* customView) : m_id(QUuid::createUuid()), m_customView(customView) {}

MenuItem::MenuItem(const QString& title, const QIcon& image, QWidget* customView, bool isSelectable,
                   Action action)
    : m_id(QUuid::createUuid())
    , m_action(std::move(action))
    , m_title(title)
    , m_image(image)
    , m_isSelectable(isSelectable)
    , m_customView(customView)
{
}

// A separator is a default item with only the separator flag set, so it has no title, image,
// action or custom widget.
MenuItem MenuItem::separator()
{
    MenuItem item;
    item.m_isSeparator = true;
    return item;
}

QString MenuItem::debugDescription() const
{
    if (m_isSeparator)
        return QStringLiteral("separator");
    // The identifier is printed in upper case without braces, after the title.
    return QStringLiteral("title: ") + m_title + QStringLiteral(", id: ")
        + m_id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace Plenfold
