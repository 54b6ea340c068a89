/*
 * Stateless drawing helpers: roundedImage resolves its Radius against the output size, builds the
 * clip with roundedPath and paints the source through it; the other functions stand alone.
 */
#include "uikit/helpers/DrawingHelper.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

QColor DrawingHelper::color(int hex, float alpha)
{
    QColor c;
    // Each channel is one byte of hex over 255: 0xFF8000 gives red 1, green about 0.5, blue 0.
    c.setRgbF(float((hex >> 16) & 0xFF) / 255.0f, float((hex >> 8) & 0xFF) / 255.0f, float(hex & 0xFF) / 255.0f,
              std::clamp(alpha, 0.0f, 1.0f));
    return c;
}

QPainterPath DrawingHelper::roundedPath(const QRectF& rect, double topLeft, double topRight, double bottomLeft,
                                        double bottomRight)
{
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return path;
    // On a 100 by 40 rectangle the limit is 20, so a radius of 30 draws as 20.
    const double limit = std::min(r.width(), r.height()) / 2;
    auto clampRadius = [limit](double radius) { return std::clamp(radius, 0.0, limit); };
    const double tl = clampRadius(topLeft), tr = clampRadius(topRight);
    const double bl = clampRadius(bottomLeft), br = clampRadius(bottomRight);

    // Qt's angles run counter-clockwise on screen from three o'clock.
    path.moveTo(r.center().x(), r.top());
    path.lineTo(r.left() + tl, r.top());
    // This arc starts at 90 degrees, the top, and sweeps to 180, the left, where the next line
    // begins.
    path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 90, 90);
    path.lineTo(r.left(), r.bottom() - bl);
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 180, 90);
    path.lineTo(r.right() - br, r.bottom());
    path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 270, 90);
    path.lineTo(r.right(), r.top() + tr);
    path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 0, 90);
    path.closeSubpath();
    return path;
}

QPainterPath DrawingHelper::roundedPath(const QRectF& rect, RectCorner corners, double radius)
{
    // contains needs every bit of the corner, so a corner gets the radius only when it is in the
    // set.
    auto on = [&](int corner) { return corners.contains(corner) ? radius : 0.0; };
    return roundedPath(rect, on(RectCorner::TopLeft), on(RectCorner::TopRight), on(RectCorner::BottomLeft),
                       on(RectCorner::BottomRight));
}

QSize DrawingHelper::pixelSize(const QIcon& image)
{
    QSize largest(0, 0);
    // Widths and heights are maxed apart: sizes 16x32 and 32x16 give 32x32.
    for (const QSize& size : image.availableSizes()) {
        largest.setWidth(std::max(largest.width(), size.width()));
        largest.setHeight(std::max(largest.height(), size.height()));
    }
    return largest;
}

QImage DrawingHelper::roundedImage(const QImage& source, const Radius& radius, RectCorner corners,
                                   const std::optional<QColor>& fill, const QSizeF& size)
{
    // The size must be finite, non-negative, under a million and whole, so the int conversions
    // below are exact: 40.5 returns the source.
    const bool whole = std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() >= 0
        && size.height() >= 0 && size.width() < 1e6 && size.height() < 1e6
        && std::floor(size.width()) == size.width() && std::floor(size.height()) == size.height();
    if (source.isNull() || !whole || size.isEmpty())
        return source;
    const int width = int(size.width());
    const int height = int(size.height());
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, width, height);
    // The fill is painted before the clip is set, so it covers the whole box, corners included.
    if (fill)
        painter.fillRect(box, *fill);
    // Fractions resolve against the output size: a width fraction of 0.5 on 80 by 40 is 40, which
    // roundedPath then holds to 20.
    QPainterPath clip = roundedPath(box, corners, radius.resolve(width, height));
    clip.setFillRule(Qt::OddEvenFill);
    painter.setClipPath(clip);
    painter.drawImage(box, source);
    return result;
}

QImage DrawingHelper::roundedImage(const QImage& source, double radius, RectCorner corners,
                                   const std::optional<QColor>& fill, const QSizeF& size)
{
    return roundedImage(source, Radius::point(radius), corners, fill, size);
}

QPixmap DrawingHelper::tinted(const QIcon& glyph, const QColor& color, const QSize& size, qreal devicePixelRatio)
{
    // The backing store has size times the ratio in device pixels: 16x16 at 2 is 32x32.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    glyph.paint(&painter, QRect(QPoint(0, 0), size));
    // SourceIn keeps the glyph's alpha and replaces its colour with the fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), size), color);
    return pixmap;
}
