/*
 * Each setter stores its value and schedules a repaint. paintEvent builds one rounded path from
 * the current fields, fills it, then strokes it with the same path.
 */
#include "uikit/fields/CustomView.h"

#include <QPainter>
#include <QPainterPath>

CustomView::CustomView(QWidget* parent)
    : QWidget(parent)
{
}

void CustomView::setBackgroundColor(const std::optional<QColor>& color)
{
    m_backgroundColor = color;
    update();
}

void CustomView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void CustomView::setBorderColor(const std::optional<QColor>& color)
{
    m_borderColor = color;
    update();
}

void CustomView::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

void CustomView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the bounds, as a layer border does.
    const double inset = m_borderColor ? m_borderWidth / 2 : 0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const double radius = std::max(0.0, m_cornerRadius - inset);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    // An unset or fully transparent background is not filled.
    if (m_backgroundColor && m_backgroundColor->alpha() > 0)
        painter.fillPath(path, *m_backgroundColor);
    if (m_borderColor && m_borderWidth > 0) {
        painter.setPen(QPen(*m_borderColor, m_borderWidth));
        painter.drawPath(path);
    }
}
