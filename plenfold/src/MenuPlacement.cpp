/*
 * Works out where a menu's frame goes next to the sender that shows it, from the anchor point,
 * both sizes and the configured position. The returned rectangle takes the sender's width and the
 * menu's height.
 */
#include <Plenfold/MenuPlacement.h>

#include <cmath>

namespace Plenfold {

QRectF MenuPlacement::frame(QPointF anchor, QSizeF senderSize, QSizeF menuSize,
                            const Configuration& configuration)
{
    const qreal ax = anchor.x(), ay = anchor.y();
    const qreal sw = senderSize.width(), sh = senderSize.height();
    const qreal mw = menuSize.width(), mh = menuSize.height();
    // The gap counts the sender's height only when the menu appears below it, plus the offset's
    // magnitude whatever its sign; a sender 20 high with offset -4 gives 24.
    const qreal d = (configuration.appearsBelowSender() ? sh : 0) + std::abs(configuration.presentingOffset());

    qreal x = ax, y = ay;
    switch (configuration.appearancePosition()) {
    case Position::leftBottom:
        x = ax + sw - mw;
        y = ay - mh - d;
        break;
    case Position::leftTop:
        x = ax + sw - mw;
        y = ay - d;
        break;
    // With anchor (100, 50) and a gap of 24, this case puts the frame's origin at (100, 74).
    case Position::rightTop:
        x = ax;
        y = ay + d;
        break;
    case Position::rightBottom:
        x = ax;
        y = ay - mh - d;
        break;
    }
    return QRectF(x, y, sw, mh);
}

} // namespace Plenfold
