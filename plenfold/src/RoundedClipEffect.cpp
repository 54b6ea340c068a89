#include "RoundedClipEffect.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Plenfold {

RoundedClipEffect::RoundedClipEffect(std::shared_ptr<const Configuration> configuration, QObject* parent)
    : QGraphicsEffect(parent)
    , m_configuration(std::move(configuration))
{
}

void RoundedClipEffect::draw(QPainter* painter)
{
    const qreal radius = std::max<qreal>(0, m_configuration->cornerRadius());
    if (radius == 0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull())
        return;
    // A clip path would cut the corners without antialiasing: the corners are taken
    // out of the content's own pixels instead.
    QImage content = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal ratio = content.devicePixelRatio();
    {
        QPainter mask(&content);
        mask.setRenderHint(QPainter::Antialiasing);
        // What lies outside the rounded shape (the four corners, with the shape's
        // antialiased edge) is erased.
        mask.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        const QRectF bounds(QPointF(0, 0), QSizeF(content.size()) / ratio);
        const qreal r = std::min({radius, bounds.width() / 2, bounds.height() / 2});
        QPainterPath corners;
        corners.addRect(bounds);
        corners.addRoundedRect(bounds, r, r);
        mask.fillPath(corners, Qt::black);
    }
    painter->drawImage(offset, content);
}

} // namespace Plenfold
