/*
 * Lets the wheel move a QSlider through a fractional value: wheelEvent runs m_exactValue through
 * scrolledValue, sets the rounded result as the slider value and keeps the fraction. paintEvent
 * draws the stock slider or, when circular, a knob whose mark turns with m_exactValue.
 */
#include "uikit/fields/ScrollableSlider.h"

#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KeyboardFocusCue.h"

#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

ScrollableSlider::ScrollableSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
    m_exactValue = float(value());
    // Like the toolkit's buttons: Tab reaches it, a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    KeyboardFocusCue::install();
    // The rounded compare lets a wheel-set value keep its fraction: 12.4 rounds to 12, so the
    // resulting valueChanged(12) leaves it alone.
    connect(this, &QAbstractSlider::valueChanged, this, [this](int v) {
        // A value set from outside (keys, drags, code) replaces the fractional one.
        if (std::lround(m_exactValue) != v)
            m_exactValue = float(v);
    });
}

void ScrollableSlider::setCircular(bool circular)
{
    m_circular = circular;
    update();
}

float ScrollableSlider::scrolledValue(float value, float minimum, float maximum, float deltaX, float deltaY,
                                      bool vertical, bool rightToLeft, bool inverted, bool circular)
{
    const float range = maximum - minimum;
    // Vertical sliders use only the vertical wheel; horizontal ones also take the horizontal
    // movement, with its sign flipped unless the layout runs right to left.
    float delta = vertical ? deltaY : (rightToLeft ? deltaY + deltaX : deltaY - deltaX);
    if (inverted)
        delta = -delta;
    // One notch is a hundredth of the range: on 0 to 200 it moves 2.
    delta = delta * range / 100.0f;
    float next = value + delta;
    // Wrapping on 0 to 100: 103 becomes 3, and -3 becomes 97.
    if (circular && range > 0) {
        // Wrap around the range by the amount that went past the end.
        if (next < minimum)
            next = maximum - std::fmod(minimum - next, range);
        else if (next > maximum)
            next = minimum + std::fmod(next - maximum, range);
    }
    return std::clamp(next, minimum, maximum);
}

void ScrollableSlider::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event goes on to the parent, so a disabled slider lets an enclosing view
    // scroll.
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    // Qt counts a wheel notch as 120; one notch is one step of the wheel.
    const float deltaX = float(event->angleDelta().x()) / 120.0f;
    const float deltaY = float(event->angleDelta().y()) / 120.0f;
    m_exactValue = scrolledValue(m_exactValue, float(minimum()), float(maximum()), deltaX, deltaY,
                                 orientation() == Qt::Vertical, layoutDirection() == Qt::RightToLeft,
                                 event->inverted(), m_circular);
    const float kept = m_exactValue;
    // setValue sends valueChanged, whose handler may overwrite m_exactValue; the saved value puts
    // the fraction back.
    setValue(int(std::lround(kept)));
    m_exactValue = kept;
    emit scrollAction(m_exactValue);
}

void ScrollableSlider::paintEvent(QPaintEvent* event)
{
    if (!m_circular) {
        QSlider::paintEvent(event);
        if (KeyboardFocusCue::showsRing(this)) {
            QPainter painter(this);
            ControlPainting::drawFocusRing(painter, QRectF(rect()), 4);
        }
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height()) - 4;
    const QRectF knob((width() - side) / 2, (height() - side) / 2, side, side);
    painter.setPen(QPen(Asset::Greytone_NormalD3().color(), 1));
    painter.setBrush(Asset::Greytone_Normal().color());
    painter.drawEllipse(knob);
    // At least 1, so an empty range does not divide by zero.
    const double range = std::max(1, maximum() - minimum());
    // The mark starts at the top and turns clockwise with the value.
    const double angle = (m_exactValue - minimum()) / range * 2 * std::numbers::pi;
    const QPointF centre = knob.center();
    const double r = side / 2 - 6;
    const QPointF mark(centre.x() + r * std::sin(angle), centre.y() - r * std::cos(angle));
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? Asset::Emphtone_Normal().color() : Asset::Greytone_NormalD4().color());
    painter.drawEllipse(mark, 3, 3);
    if (KeyboardFocusCue::showsRing(this)) {
        const QRectF ring = knob.adjusted(-1, -1, 1, 1);
        ControlPainting::drawFocusRing(painter, ring, ring.width() / 2);
    }
}
