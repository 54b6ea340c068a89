#pragma once

#include "MenuElement.h"

#include <Plenfold/Configuration.h>
#include <Plenfold/MenuItem.h>

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

namespace Plenfold {

class Menu;
class ScrollView;
class VerticallyCenteredTextField;

// Fills the menu window: an optional title line and under it the list of rows and
// separators, in a viewport of limited height when the configuration sets one.
// Built once from the title, items and selection of one showing; a pick is passed to
// the menu as the item's id.
class ContentViewController : public QWidget, public MenuElementDelegate {
    Q_OBJECT
public:
    ContentViewController(const std::optional<QString>& title, const QList<MenuItem>& items,
                          const std::optional<QUuid>& selectedId, std::shared_ptr<const Configuration> configuration,
                          QWidget* parent = nullptr);
    ~ContentViewController() override;

    void setDelegate(Menu* delegate) { m_delegate = delegate; }
    const QList<QWidget*>& menuElements() const { return m_menuElements; }
    ScrollView* scrollView() const { return m_scrollView; }

    // Hands every borrowed custom widget back before the window goes.
    void releaseCustomViews();

    bool menuElementMayBeginPick() override;
    void menuElementDidClick(MenuElement* element) override;

private:
    void addSeparator();
    void addMenuElement(const MenuItem& item, bool isSelected);

    QPointer<Menu> m_delegate;
    std::optional<QString> m_titleString;
    QList<MenuItem> m_menuItems;
    std::shared_ptr<const Configuration> m_configuration;
    QList<QWidget*> m_menuElements;
    std::optional<QUuid> m_selectedId;
    QWidget* m_stackView = nullptr;
    ScrollView* m_scrollView = nullptr;
    VerticallyCenteredTextField* m_titleLabel = nullptr;
    bool m_pickPending = false;
};

} // namespace Plenfold
