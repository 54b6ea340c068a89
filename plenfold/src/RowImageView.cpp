/*
 * Shows an icon centred in a square box, shrinking it to fit or also scaling it up, and tints mask
 * icons. The natural size is fixed at construction; the fitted size and pixmap are worked out on
 * each paint.
 */
#include "RowImageView.h"

#include <QPainter>

#include <cmath>

namespace Plenfold {

RowImageView::RowImageView(const QIcon& image, bool scalesUp, std::optional<qreal> side, QWidget* parent)
    : QWidget(parent)
    , m_image(image)
    , m_scalesUp(scalesUp)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const QList<QSize> sizes = image.availableSizes();
    // An icon without listed sizes falls back to its actual size within 256 × 256.
    m_naturalSize = sizes.isEmpty() ? image.actualSize(QSize(256, 256)) : sizes.first();
    // The box is square: the configured height, or else the image's own height.
    const int edge = side ? int(std::lround(*side)) : m_naturalSize.height();
    setFixedSize(edge, edge);
    // A null icon leaves the widget hidden, so it takes no part in the row's layout.
    setVisible(!image.isNull());
}

void RowImageView::setTintColor(const std::optional<QColor>& color)
{
    m_tint = color;
    update();
}

QSize RowImageView::sizeHint() const
{
    return size();
}

void RowImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QSize target = m_naturalSize;
    // With a 32 × 32 icon in a 20 box the icon shrinks to 20; in a 40 box it grows to 40 only when
    // m_scalesUp is set.
    if (m_scalesUp || target.width() > width() || target.height() > height())
        target = target.scaled(size(), Qt::KeepAspectRatio);
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = m_image.pixmap(target, ratio);
    if (pixmap.isNull())
        return;
    if (m_image.isMask() && m_tint) {
        QPainter tint(&pixmap);
        // SourceIn keeps the icon's alpha and replaces its colour with the tint.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), *m_tint);
    }
    // The fitted image is centred: 20 wide in a 24 box starts at x = 2.
    const QRect box((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(box, pixmap);
}

} // namespace Plenfold
