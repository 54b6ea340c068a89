/*
 * Drives shown menus the way a user would. ParentWindow gives every test a shown, exposed window
 * with a 200 x 30 button to open menus from, and lookups find menu views among top-level widgets
 * and their children by class name. Mouse input goes through the platform window so Qt routes it
 * to the widget under the point, and waits keep the event loop running, deferred deletes included.
 * TestConfiguration overrides only the values a test has set and otherwise defers to
 * MenuConfiguration.
 */
#include "PlenfoldTestSupport.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

namespace plenfoldtest {

ParentWindow::ParentWindow() : window(std::make_unique<QWidget>())
{
    auto* layout = new QVBoxLayout(window.get());
    button = new QPushButton(QStringLiteral("Open"));
    button->setFixedSize(200, 30);
    layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();
    window->setGeometry(100, 100, 400, 500);
    window->show();
    window->activateWindow();
    // Waits until the platform window is exposed, so later global positions and sent events refer
    // to a window that is on screen.
    waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

QWidget* shownMenuWindow()
{
    // Returns the first visible match, so a menu window that is hidden but not yet deleted is
    // skipped.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("Plenfold::Window") && top->isVisible())
            return top;
    return nullptr;
}

QList<QWidget*> widgetsOfClass(QWidget* root, const char* className)
{
    QList<QWidget*> found;
    // A null root gives an empty list, so a caller's value(0) yields nullptr.
    if (!root)
        return found;
    for (QWidget* child : root->findChildren<QWidget*>())
        if (child->inherits(className))
            found.append(child);
    return found;
}

namespace {

void sendMouse(QWidget* widget, QEvent::Type type, QPoint position, Qt::MouseButtons buttons)
{
    QWidget* top = widget->window();
    QWindow* handle = top->windowHandle();
    // Positions are in the top-level window's coordinates, as the platform window delivers them.
    const QPointF local = widget->mapTo(top, position);
    const QPointF global = widget->mapToGlobal(position);
    // Only press, release and double-click name the left button as the one that changed. The held
    // buttons come from the caller, with none after a release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
}

} // namespace

void click(QWidget* widget, QPoint position)
{
    sendMouse(widget, QEvent::MouseButtonPress, position, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, position, Qt::NoButton);
}

void doubleClick(QWidget* widget, QPoint position)
{
    click(widget, position);
    sendMouse(widget, QEvent::MouseButtonDblClick, position, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, position, Qt::NoButton);
}

void moveMouse(QWidget* widget, QPoint position)
{
    sendMouse(widget, QEvent::MouseMove, position, Qt::NoButton);
}

bool wheel(QWidget* widget, QPoint position, int deltaY)
{
    QWheelEvent event(position, widget->mapToGlobal(QPointF(position)), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Cleared first, so the return value shows whether some handler accepted the event.
    event.setAccepted(false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// A span that only shows that something has not happened (yet), so it is not stretched
// by the time scale: a longer one could run past the timer whose firing it precedes.
void wait(int milliseconds)
{
    testsupport::processEventsAndDeletesFor(std::chrono::milliseconds(milliseconds));
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    return testsupport::processEventsAndDeletesUntil(condition, std::chrono::milliseconds(milliseconds));
}

QIcon maskIcon()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(4, 4, 16, 16), Qt::black);
    painter.end();
    QIcon icon(pixmap);
    icon.setIsMask(true);
    return icon;
}

std::optional<qreal> TestConfiguration::maximumContentHeight() const
{
    // The outer optional says whether a test set a value at all. An inner nullopt set on purpose
    // means no maximum.
    return maximumHeight ? *maximumHeight : MenuConfiguration::maximumContentHeight();
}

bool TestConfiguration::rememberSelection() const
{
    return remembersSelection.value_or(MenuConfiguration::rememberSelection());
}

QColor TestConfiguration::menuItemCheckmarkColor() const
{
    return checkmarkColor.value_or(MenuConfiguration::menuItemCheckmarkColor());
}

double TestConfiguration::animationDuration() const
{
    return fadeDuration.value_or(MenuConfiguration::animationDuration());
}

} // namespace plenfoldtest
