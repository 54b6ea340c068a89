/*
 * Provides shared cubic Bézier easing curves from a fixed start of (0, 0), built once and returned
 * by reference, plus a linear one.
 */
#include <Plenfold/TimingFunction.h>

#include <QPointF>

namespace Plenfold {

namespace {

// The two arguments are the control points; the curve ends at (1, 1), and the start of the segment
// is (0, 0).
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

// Function-local statics: made once, even when first reads race.
const QEasingCurve& TimingFunction::easeIn()
{
    static const QEasingCurve curve = cubic(0.42, 0, 1, 1);
    return curve;
}

const QEasingCurve& TimingFunction::easeOut()
{
    static const QEasingCurve curve = cubic(0, 0, 0.58, 1);
    return curve;
}

const QEasingCurve& TimingFunction::easeInEaseOut()
{
    static const QEasingCurve curve = cubic(0.42, 0, 0.58, 1);
    return curve;
}

const QEasingCurve& TimingFunction::linear()
{
    static const QEasingCurve curve(QEasingCurve::Linear);
    return curve;
}

const QEasingCurve& TimingFunction::defaultCurve()
{
    static const QEasingCurve curve = cubic(0.25, 0.1, 0.25, 1);
    return curve;
}

} // namespace Plenfold
