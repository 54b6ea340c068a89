/*
 * Fades a window's windowOpacity to a target with an optional easing curve and completion,
 * stopping any earlier fade of the same window first; the animation is found again by its object
 * name.
 */
#include "OpacityAnimation.h"

#include <QPropertyAnimation>

namespace Plenfold {

namespace {
const char* const kAnimationName = "Plenfold.opacityAnimation";
}

void OpacityAnimation::start(QWidget* window, qreal target, double seconds, const std::optional<QEasingCurve>& curve,
                             std::function<void()> completion)
{
    for (auto* running : window->findChildren<QPropertyAnimation*>(QString::fromLatin1(kAnimationName),
                                                                    Qt::FindDirectChildrenOnly))
        running->stop(); // deletes itself; a stopped animation does not report finished

    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setObjectName(QString::fromLatin1(kAnimationName));
    // Seconds round to whole milliseconds, 0.25 to 250, and negative times clamp to zero.
    animation->setDuration(std::max(0, int(seconds * 1000.0 + 0.5)));
    animation->setStartValue(window->windowOpacity());
    animation->setEndValue(target);
    if (curve)
        animation->setEasingCurve(*curve);
    if (completion)
        QObject::connect(animation, &QAbstractAnimation::finished, window, std::move(completion));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace Plenfold
