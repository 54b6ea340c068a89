#include <Plenfold/Menu.h>
#include <Plenfold/MenuConfiguration.h>
#include <Plenfold/MenuPlacement.h>
#include <Plenfold/TimingFunction.h>

#include "ContentViewController.h"
#include "MenuItemAccess.h"
#include "OpacityAnimation.h"
#include "Window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>

namespace Plenfold {

namespace {

bool sameTitle(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

Menu::Menu() : Menu(std::nullopt, {}, nullptr) {}

Menu::Menu(const std::optional<QString>& title, const QList<MenuItem>& items,
           std::shared_ptr<const Configuration> configuration)
    : m_items(items)
    , m_configuration(configuration ? std::move(configuration) : std::make_shared<MenuConfiguration>())
    , m_title(title)
{
}

Menu::~Menu()
{
    closeWindow();
    removeObservers();
}

std::optional<MenuItem> Menu::selectedItem() const
{
    if (!m_selectedId)
        return std::nullopt;
    for (const MenuItem& candidate : m_items)
        if (candidate.id() == *m_selectedId)
            return candidate;
    return std::nullopt;
}

std::optional<MenuItem> Menu::item(int index) const
{
    if (index < 0 || index >= m_items.size())
        return std::nullopt;
    return m_items[index];
}

std::optional<MenuItem> Menu::item(const QString& title) const
{
    for (const MenuItem& candidate : m_items)
        if (sameTitle(MenuItemAccess::title(candidate), title))
            return candidate;
    return std::nullopt;
}

void Menu::selectAt(qsizetype index)
{
    m_selectedId = m_items[index].id();
    // A copy: the action may change the list.
    const MenuItem::Action action = MenuItemAccess::action(m_items[index]);
    if (action)
        action();
}

void Menu::selectItem(int index)
{
    if (index >= 0 && index < m_items.size())
        selectAt(index);
}

void Menu::selectItem(const QString& title)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (sameTitle(MenuItemAccess::title(m_items[i]), title)) {
            selectAt(i);
            return;
        }
    }
}

void Menu::insertItem(const MenuItem& item, int index)
{
    if (index < 0 || index > m_items.size())
        return;
    m_items.insert(index, item);
}

void Menu::addItem(const MenuItem& item)
{
    m_items.append(item);
}

void Menu::addItems(const QList<MenuItem>& items)
{
    m_items.append(items);
}

void Menu::removeItem(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    const QUuid id = m_items[index].id();
    m_items.removeAt(index);
    if (m_selectedId == id)
        m_selectedId.reset();
}

void Menu::removeItem(const MenuItem& item)
{
    const QUuid id = item.id();
    m_items.removeIf([&](const MenuItem& candidate) { return candidate.id() == id; });
    if (m_selectedId == id)
        m_selectedId.reset();
}

void Menu::removeAllItems()
{
    m_items.clear();
    m_selectedId.reset();
}

void Menu::disableAllItems()
{
    for (MenuItem& entry : m_items)
        entry.isEnabled = false;
}

void Menu::enableAllItems()
{
    for (MenuItem& entry : m_items)
        entry.isEnabled = true;
}

void Menu::show(QWidget* sender, bool animated)
{
    if (m_window || !sender)
        return;
    QWidget* parentWindow = sender->window();
    if (!parentWindow || !parentWindow->isVisible())
        return;

    auto* content = new ContentViewController(m_title, m_items, m_selectedId, m_configuration);
    content->setDelegate(this);
    auto* window = new Window(m_configuration, parentWindow);
    window->setContentView(content);
    // The window wraps its content exactly, however small.
    window->setMinimumSize(0, 0);
    window->resize(content->sizeHint());
    connect(window, &QObject::destroyed, this, [this] {
        // The parent window took the menu window with it.
        if (!m_window) {
            removeObservers();
            m_fadingOut = false;
        }
    });

    m_window = window;
    m_parentWindow = parentWindow;
    m_sender = sender;
    positionWindow(window, sender);
    addObservers(parentWindow);
    if (animated)
        fadeInWindow(window);
    else
        window->setWindowOpacity(1);
    window->show();
    window->raise();
}

void Menu::positionWindow(QWidget* window, QWidget* sender)
{
    // Qt's global coordinates grow downwards; the placement rules are written for
    // coordinates that grow upwards, so y is mirrored on the way in and out.
    const QPoint topLeft = sender->mapToGlobal(QPoint(0, 0));
    const QSize menuSize = window->size();
    const QRectF frame = MenuPlacement::frame(QPointF(topLeft.x(), -topLeft.y()), QSizeF(sender->size()),
                                              QSizeF(menuSize), *m_configuration);
    window->setGeometry(int(std::lround(frame.x())), int(std::lround(-(frame.y() + frame.height()))),
                        int(std::lround(frame.width())), int(std::lround(frame.height())));
    if (m_parentWindow)
        m_parentPosition = m_parentWindow->pos();
}

void Menu::addObservers(QWidget*)
{
    if (m_observing)
        return;
    // One application-wide filter stands in for both the local mouse monitor and the
    // parent's focus and move notifications. It never consumes an event.
    qApp->installEventFilter(this);
    m_observing = true;
}

void Menu::removeObservers()
{
    if (!m_observing)
        return;
    qApp->removeEventFilter(this);
    m_observing = false;
}

bool Menu::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        handleLocalMouseDown(watched);
        break;
    case QEvent::WindowDeactivate:
        if (watched == m_parentWindow)
            parentWindowDidResignKey();
        break;
    case QEvent::Move:
        if (watched == m_parentWindow) {
            // Follow the parent window, keeping the menu where it was relative to it.
            const QPoint delta = m_parentWindow->pos() - m_parentPosition;
            m_parentPosition = m_parentWindow->pos();
            m_window->move(m_window->pos() + delta);
        }
        break;
    default:
        break;
    }
    return false;
}

void Menu::handleLocalMouseDown(QObject* receiver)
{
    // A press reaches the platform window first and then each widget on its way up;
    // the dismissal is idempotent, so seeing it several times does no harm.
    bool inParent = false;
    if (auto* widget = qobject_cast<QWidget*>(receiver)) {
        QWidget* top = widget->window();
        if (top == m_window)
            return;
        inParent = top == m_parentWindow;
    } else if (auto* window = qobject_cast<QWindow*>(receiver)) {
        if (window == m_window->windowHandle())
            return;
        inParent = m_parentWindow && window == m_parentWindow->windowHandle();
    }
    if (inParent)
        fadeOutWindowAndClose();
}

void Menu::parentWindowDidResignKey()
{
    // The menu window itself never takes the focus; a platform that hands it the
    // activation on showing anyway has not really moved the user elsewhere.
    if (QApplication::activeWindow() == m_window)
        return;
    closeWindow();
}

void Menu::contentViewControllerDidSelectItem(const QUuid& id)
{
    m_selectedId = id;
    if (m_window)
        fadeOutWindowAndClose();
}

void Menu::dismiss(bool animated)
{
    if (!m_window)
        return;
    if (animated)
        fadeOutWindowAndClose();
    else
        closeWindow();
}

void Menu::fadeInWindow(QWidget* window)
{
    window->setWindowOpacity(0);
    OpacityAnimation::start(window, 1, m_configuration->animationDuration(), TimingFunction::easeIn(), {});
}

void Menu::fadeOutWindowAndClose()
{
    if (!m_window || m_fadingOut)
        return;
    m_fadingOut = true;
    QPointer<Menu> self(this);
    OpacityAnimation::start(m_window, 0, m_configuration->animationDuration(), TimingFunction::easeOut(), [self] {
        if (self)
            self->closeWindow();
    });
}

void Menu::closeWindow()
{
    m_fadingOut = false;
    if (auto* window = static_cast<Window*>(m_window.data())) {
        m_window = nullptr;
        if (auto* content = qobject_cast<ContentViewController*>(window->contentView()))
            content->releaseCustomViews();
        window->hide();
        // Later: this may run inside one of the window's own event handlers (a row's
        // action that dismisses or destroys the menu).
        window->deleteLater();
    }
    removeObservers();
}

} // namespace Plenfold
