/*
 * Builds the menu's content once, in the constructor: an optional title row, then one child per
 * item in a vertical stack inside the scroll view. m_menuElements and m_menuItems are filled in
 * the same order, one entry per item including separators, so a row's position in the first is its
 * item's index in the second. Rows call back through the element delegate: first to ask whether a
 * pick may start, then to report the click, which becomes the item's id for the menu.
 */
#include "ContentViewController.h"

#include "MenuItemAccess.h"
#include "ScrollView.h"
#include "SeparatorView.h"
#include "VerticallyCenteredTextField.h"

#include <Plenfold/Menu.h>

#include <QVBoxLayout>

#include <cmath>

namespace Plenfold {

ContentViewController::ContentViewController(const std::optional<QString>& title, const QList<MenuItem>& items,
                                             const std::optional<QUuid>& selectedId,
                                             std::shared_ptr<const Configuration> configuration, QWidget* parent)
    : QWidget(parent)
    , m_titleString(title)
    , m_menuItems(items)
    , m_configuration(std::move(configuration))
    , m_selectedId(selectedId)
{
    const Configuration& config = *m_configuration;
    const EdgeInsets insets = config.contentEdgeInsets();
    setAttribute(Qt::WA_TranslucentBackground);

    auto* root = new QVBoxLayout(this);
    // Only the top and bottom insets apply to the whole content; the left and right ones go inside
    // the title row and each row, so a row's hover highlight can span the full width.
    root->setContentsMargins(0, int(insets.top), 0, int(insets.bottom));
    root->setSpacing(0);

    if (m_titleString) {
        // A configuration without a title font falls back to this widget's font.
        const QFont font = config.titleFont().value_or(this->font());
        m_titleLabel = new VerticallyCenteredTextField(
            *m_titleString, font, config.titleColor(),
            config.textAlignment() == Alignment::left ? Qt::AlignLeft : Qt::AlignRight, this);
        // Exactly one line high, from the same font's metrics.
        m_titleLabel->setFixedHeight(QFontMetrics(font).height());
        auto* titleRow = new QHBoxLayout;
        titleRow->setContentsMargins(int(insets.left), 0, int(insets.right), 0);
        titleRow->addWidget(m_titleLabel);
        root->addLayout(titleRow);
        root->addSpacing(int(std::lround(config.titleBottomSpace())));
    }

    m_scrollView = new ScrollView(this);
    m_stackView = new QWidget;
    m_stackView->setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(m_stackView);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    const std::optional<qreal> maximumHeight = config.maximumContentHeight();
    // Scrolling and the scroller are on only when a maximum height is set.
    m_scrollView->setScrollingEnabled(maximumHeight.has_value());
    m_scrollView->setHasVerticalScroller(maximumHeight.has_value());

    for (const MenuItem& item : m_menuItems) {
        if (MenuItemAccess::isSeparator(item))
            addSeparator();
        else
            addMenuElement(item, m_selectedId && item.id() == *m_selectedId);
    }
    // Rows stay at the top when the viewport is taller than the list.
    stack->addStretch(1);

    m_scrollView->setWidget(m_stackView);
    // With a maximum, the viewport takes its rounded absolute value (-250.4 gives 250), even if
    // the rows need less; without one it takes the stack's natural height.
    const int listHeight = maximumHeight ? int(std::lround(std::abs(*maximumHeight)))
                                         : stack->sizeHint().height();
    m_scrollView->setFixedHeight(listHeight);
    root->addWidget(m_scrollView);
}

ContentViewController::~ContentViewController()
{
    releaseCustomViews();
}

void ContentViewController::releaseCustomViews()
{
    // Separators have no custom view, so only rows are asked.
    for (QWidget* element : m_menuElements)
        if (auto* row = qobject_cast<MenuElement*>(element))
            row->releaseCustomView();
}

void ContentViewController::addSeparator()
{
    auto* separator = new SeparatorView(m_configuration, m_stackView);
    m_stackView->layout()->addWidget(separator);
    m_menuElements.append(separator);
}

void ContentViewController::addMenuElement(const MenuItem& item, bool isSelected)
{
    auto* row = new MenuElement(item, isSelected, m_configuration, m_stackView);
    row->setDelegate(this);
    m_stackView->layout()->addWidget(row);
    m_menuElements.append(row);
}

bool ContentViewController::menuElementMayBeginPick()
{
    // The first pick wins for the life of this content; later clicks on any row are refused.
    if (m_pickPending)
        return false;
    m_pickPending = true;
    return true;
}

void ContentViewController::menuElementDidClick(MenuElement* element)
{
    const qsizetype index = m_menuElements.indexOf(element);
    // A click that can't be mapped to an item, or has no menu to tell, clears the pending flag so
    // another row may be picked.
    if (index < 0 || index >= m_menuItems.size() || !m_delegate) {
        m_pickPending = false;
        return;
    }
    m_delegate->contentViewControllerDidSelectItem(m_menuItems[index].id());
}

} // namespace Plenfold
