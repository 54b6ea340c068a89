#include "Control.h"

#include <Plenfold/TimingFunction.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace Plenfold {

Control::Control(std::shared_ptr<const Configuration> configuration, QWidget* parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fill = value.value<QColor>();
        update();
    });
}

QRectF Control::highlightRect() const
{
    const EdgeInsets insets = m_configuration->menuItemHoverEdgeInsets();
    const QRectF bounds(rect());
    return QRectF(bounds.x() + insets.left, bounds.y() + insets.top, bounds.width() - (insets.left + insets.right),
                  bounds.height() - (insets.top + insets.bottom));
}

void Control::paintEvent(QPaintEvent*)
{
    if (m_fill.alpha() == 0)
        return;
    const QRectF area = highlightRect();
    // A rectangle turned inside out by large insets draws nothing; a radius larger
    // than the rectangle allows is cut down to a half-round end.
    if (area.width() <= 0 || area.height() <= 0)
        return;
    const qreal radius = std::clamp<qreal>(m_configuration->menuItemHoverCornerRadius(), 0,
                                           std::min(area.width(), area.height()) / 2);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, m_fill);
}

void Control::animateHoverFill(const QColor& from, const QColor& to)
{
    m_hoverAnimation.stop();
    m_hoverAnimation.setDuration(std::max(0, int(m_configuration->menuItemHoverAnimationDuration() * 1000)));
    m_hoverAnimation.setEasingCurve(TimingFunction::easeInEaseOut());
    m_hoverAnimation.setStartValue(from);
    m_hoverAnimation.setEndValue(to);
    m_hoverAnimation.start();
}

void Control::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!isEnabled() || m_pickPending)
        return;
    animateHoverFill(QColor(Qt::transparent), m_configuration->menuItemHoverBackgroundColor());
    if (hover)
        hover(true);
}

void Control::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!isEnabled() || m_pickPending)
        return;
    animateHoverFill(m_configuration->menuItemHoverBackgroundColor(), QColor(Qt::transparent));
    if (hover)
        hover(false);
}

void Control::mousePressEvent(QMouseEvent* event)
{
    event->setAccepted(isEnabled() && event->button() == Qt::LeftButton);
}

void Control::mouseReleaseEvent(QMouseEvent* event)
{
    // A second click (a double click, or a click on another row) while the first one
    // is waiting to be acted on is dropped: an item's action runs once per pick.
    if (!isEnabled() || !action || m_pickPending || event->button() != Qt::LeftButton
        || !rect().contains(event->position().toPoint()))
        return;
    if (mayBeginPick && !mayBeginPick())
        return;
    m_pickPending = true;
    m_hoverAnimation.stop();
    m_fill = Qt::transparent;
    update();
    if (hover)
        hover(false);
    // The timer belongs to this control: if the menu goes away during the delay the
    // action is never sent.
    QTimer::singleShot(kActionDelayMs, this, [this] {
        if (action)
            action();
    });
}

} // namespace Plenfold
