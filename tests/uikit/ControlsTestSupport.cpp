/*
 * Provides the drawing and event helpers shared by the control tests: rendering to a transparent
 * image, colour comparison with a tolerance, synthetic enter, leave and click events, and
 * event-loop waits that pass on to the general test support.
 */
#include "ControlsTestSupport.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWindow>

namespace controlstest {

// Format_ARGB32 keeps alpha unpremultiplied, and the transparent fill makes any pixel the widget
// leaves unpainted read alpha 0.
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// All four channels, alpha included, must lie within tolerance. For example, (10,20,30) and
// (12,18,33) are near at 3 but not at 2.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

void sendEnter(QWidget* widget)
{
    const QPointF inside(1, 1);
    QEnterEvent enter(inside, inside, widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &enter);
}

void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// Both events go to the top-level QWindow, so Qt's own routing picks the receiving widget, as it
// does for real input. That is why the position is mapped into the window's coordinates.
void clickThroughWindow(QWidget* widget, QPoint position)
{
    QWidget* top = widget->window();
    const QPointF local = widget->mapTo(top, position);
    const QPointF global = widget->mapToGlobal(QPointF(position));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &press);
    // The release carries no held buttons, as after a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(top->windowHandle(), &release);
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    return testsupport::processEventsAndDeletesUntil(condition, std::chrono::milliseconds(milliseconds));
}

// A span that only shows that something has not happened (yet), so it is not stretched
// by the time scale: a longer one could run past the timer whose firing it precedes.
void wait(int milliseconds)
{
    testsupport::processEventsAndDeletesFor(std::chrono::milliseconds(milliseconds));
}

} // namespace controlstest
