/*
 * Builds one menu row: either a borrowed custom widget laid out as is, or a standard row made of a
 * Control under a stack of image, title and optional check mark. The Control receives all mouse
 * input because the stack lets it through. Hover reports recolour the title and image, and a click
 * first runs the item's action and then tells the delegate. Disabled items are drawn at half
 * opacity. The custom widget is handed back, not deleted, when the row goes.
 */
#include "MenuElement.h"

#include "CheckmarkView.h"
#include "Control.h"
#include "MenuItemAccess.h"
#include "RowImageView.h"
#include "VerticallyCenteredTextField.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QResizeEvent>

#include <cmath>

namespace Plenfold {

namespace {

Qt::Alignment horizontal(Alignment alignment)
{
    return alignment == Alignment::left ? Qt::AlignLeft : Qt::AlignRight;
}

} // namespace

MenuElement::MenuElement(const MenuItem& item, bool isSelected, std::shared_ptr<const Configuration> configuration,
                         QWidget* parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
    , m_isSelected(isSelected)
{
    // A missing action becomes a no-op, so m_handler can always be called.
    m_handler = MenuItemAccess::action(item) ? MenuItemAccess::action(item) : [] {};
    setAttribute(Qt::WA_TranslucentBackground);
    if (!item.isEnabled) {
        // The opacity effect dims the whole row, contents included.
        m_alphaValue = 0.5;
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(m_alphaValue);
        setGraphicsEffect(dim);
    }
    if (QWidget* custom = MenuItemAccess::customView(item))
        layoutCustomView(custom);
    else
        layoutStandardRow(item);
    // Only standard rows have a Control; a disabled one ignores hover and clicks.
    if (m_control)
        m_control->setEnabled(item.isEnabled);
}

MenuElement::~MenuElement()
{
    releaseCustomView();
}

void MenuElement::releaseCustomView()
{
    // Nothing to do for standard rows, or when the custom widget already has another parent.
    if (!m_customView || m_customView->parentWidget() != this)
        return;
    m_customView->hide();
    // Once unparented, the widget is no longer deleted along with the row.
    m_customView->setParent(nullptr);
}

// The custom widget keeps its own height and width, pinned to the leading or the
// trailing inset; it handles its own events, and the row never highlights or closes
// the menu for it.
void MenuElement::layoutCustomView(QWidget* view)
{
    m_customView = view;
    const EdgeInsets insets = m_configuration->contentEdgeInsets();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(insets.left), 0, int(insets.right), 0);
    layout->setSpacing(0);
    layout->addWidget(view, 0, horizontal(m_configuration->textAlignment()) | Qt::AlignVCenter);
    view->show();
    QSize natural = view->sizeHint();
    // An invalid size hint falls back to the widget's current size; the result is then clamped, so
    // a 120×30 hint with a 40-pixel minimum height gives a 40-pixel row.
    if (!natural.isValid())
        natural = view->size();
    natural = natural.expandedTo(view->minimumSize()).boundedTo(view->maximumSize());
    setFixedHeight(natural.height());
}

void MenuElement::layoutStandardRow(const MenuItem& item)
{
    const Configuration& config = *m_configuration;
    const EdgeInsets insets = config.contentEdgeInsets();

    m_control = new Control(m_configuration, this);
    m_stack = new QWidget(this);
    // Clicks and hover pass through the contents to the Control below.
    m_stack->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* stack = new QHBoxLayout(m_stack);
    stack->setContentsMargins(int(insets.left), 0, int(insets.right), 0);
    stack->setSpacing(int(std::lround(config.menuItemHorizontalSpacing())));

    const bool iconsLeft = config.iconAlignment() == Alignment::left;
    m_imageView = new RowImageView(MenuItemAccess::image(item), iconsLeft, config.menuItemImageHeight(), m_stack);
    if (config.menuItemImageTintColor())
        m_imageView->setTintColor(config.menuItemImageTintColor());

    m_titleField = new VerticallyCenteredTextField(MenuItemAccess::title(item), config.menuItemFont().value_or(font()),
                                                   config.menuItemTextColor(), horizontal(config.textAlignment()),
                                                   m_stack);

    if (config.rememberSelection())
        m_checkmark = new CheckmarkView(m_configuration, m_stack);

    // The check mark sits on the side away from the image; unselected rows get an
    // invisible one too, so that all titles line up.
    if (iconsLeft) {
        stack->addWidget(m_imageView, 0, Qt::AlignVCenter);
        stack->addWidget(m_titleField, 1);
        if (m_checkmark)
            stack->addWidget(m_checkmark, 0, Qt::AlignVCenter);
    } else {
        if (m_checkmark)
            stack->addWidget(m_checkmark, 0, Qt::AlignVCenter);
        stack->addWidget(m_titleField, 1);
        stack->addWidget(m_imageView, 0, Qt::AlignVCenter);
    }

    // A selected row shows its full check mark at once and starts in the hover colours.
    if (config.rememberSelection() && m_isSelected) {
        m_checkmark->showCheckmark(0, {});
        m_imageView->setTintColor(config.menuItemHoverImageTintColor());
        m_titleField->setTextColor(config.menuItemHoverTextColor());
    }

    QPointer<MenuElement> self(this);
    // The hover callback checks that the row still exists before touching its children.
    m_control->hover = [self](bool hovered) {
        if (self)
            self->applyHoverState(hovered);
    };
    m_control->action = [this] { menuElementClicked(); };
    // Without a delegate, every click may begin a pick.
    m_control->mayBeginPick = [this] { return !m_delegate || m_delegate->menuElementMayBeginPick(); };

    setFixedHeight(int(std::lround(config.menuItemHeight())));
    // Kept above the Control, which is created first and also fills the row.
    m_stack->raise();
}

void MenuElement::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Neither child is in a layout, so both are stretched to the row's full size here.
    if (m_control)
        m_control->setGeometry(rect());
    if (m_stack)
        m_stack->setGeometry(rect());
}

// With rememberSelection off, hovering changes only the highlight. The selected row
// keeps the hover colours after the pointer leaves it.
void MenuElement::applyHoverState(bool hovered)
{
    const Configuration& config = *m_configuration;
    if (!config.rememberSelection())
        return;
    m_titleField->setTextColor(hovered || m_isSelected ? config.menuItemHoverTextColor() : config.menuItemTextColor());
    m_imageView->setTintColor(hovered || m_isSelected ? config.menuItemHoverImageTintColor()
                                                      : config.menuItemImageTintColor());
}

void MenuElement::menuElementClicked()
{
    // The item's action may destroy this row; the delegate is told only if the row is still alive.
    QPointer<MenuElement> self(this);
    m_handler();
    if (self && m_delegate)
        m_delegate->menuElementDidClick(this);
}

} // namespace Plenfold
