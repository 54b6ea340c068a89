#include "CheckmarkView.h"

#include <Plenfold/TimingFunction.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Plenfold {

CheckmarkView::CheckmarkView(std::shared_ptr<const Configuration> configuration, QWidget* parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = int(std::lround(m_configuration->menuItemCheckmarkHeight()));
    setFixedSize(side, side);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_strokeEnd = value.toReal();
        update();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        if (m_animationCompletion)
            m_animationCompletion();
    });
}

void CheckmarkView::showCheckmark(double duration, std::function<void()> completion)
{
    if (duration <= 0) {
        m_animation.stop();
        m_strokeEnd = 1;
        update();
        if (completion)
            completion();
        return;
    }
    m_animationCompletion = std::move(completion);
    m_animation.stop();
    m_animation.setDuration(int(duration * 1000));
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(TimingFunction::easeInEaseOut());
    m_animation.start();
}

// A ring touching the box, starting at its left-most point, then the tick; y grows
// downwards. Sizes scale with the box width (s is one hundredth of it).
QPainterPath CheckmarkView::checkmarkPath() const
{
    const qreal w = width(), h = height();
    const qreal s = w / 100.0, cx = w * 0.5, cy = h * 0.5;
    QPainterPath path;
    const QRectF circle(cx - cx, cy - cx, 2 * cx, 2 * cx);
    path.arcMoveTo(circle, 180);
    path.arcTo(circle, 180, -360);
    path.moveTo(cx - 23 * s, cy - s);
    path.lineTo(cx - 6 * s, cy + 15.9 * s);
    path.lineTo(cx + 22.8 * s, cy - 13.4 * s);
    return path;
}

void CheckmarkView::paintEvent(QPaintEvent*)
{
    if (m_strokeEnd <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal thickness = std::max<qreal>(0.1, m_configuration->menuItemCheckmarkThikness());
    QPen pen(m_configuration->menuItemCheckmarkColor(), thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPainterPath path = checkmarkPath();
    if (m_strokeEnd < 1) {
        // A partly drawn stroke: one dash as long as the visible part, then a gap
        // longer than the whole path (dash lengths count in pen widths).
        const qreal visible = path.length() * m_strokeEnd / thickness;
        pen.setDashPattern({std::max<qreal>(visible, 0.0001), path.length() / thickness + 1});
    }
    painter.setPen(pen);
    painter.drawPath(path);
}

} // namespace Plenfold
