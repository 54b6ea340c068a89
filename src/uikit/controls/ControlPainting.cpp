/*
 * Static drawing helpers for the toolkit's controls: rounded boxes, focus rings, tinted images,
 * elided labels and icon placement, plus colour contrast helpers. Each call draws straight into
 * the caller's painter. fillRoundedBox, drawLabel and drawImageAndTitle can leave behind the pen
 * or font they set, while drawFocusRing saves and restores the painter's state.
 */
#include "uikit/controls/ControlPainting.h"

#include "uikit/Asset.h"
#include "uikit/helpers/DrawingHelper.h"

#include <QPainterPath>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

void ControlPainting::fillRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                                     const QColor& border)
{
    // The half-pixel inset centres the 1-pixel pen on a pixel row, so the border falls wholly
    // inside rect. On a 100 x 30 rect, a radius of 20 is cut to 14.5, half the inset height of 29.
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = std::clamp(radius, 0.0, std::min(box.width(), box.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(box, r, r);
    if (fill.alpha() > 0)
        painter.fillPath(path, fill);
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
}

void ControlPainting::drawTinted(QPainter& painter, const QRectF& target, const QIcon& image, const QColor& color)
{
    const QSize size = target.size().toSize();
    if (size.isEmpty() || image.isNull())
        return;
    // Rendering at the device's pixel ratio keeps the tint sharp on high-density screens; a
    // painter with no device uses a ratio of 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(target.topLeft(), DrawingHelper::tinted(image, color, size, ratio));
}

void ControlPainting::drawLabel(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                                const QColor& color)
{
    if (text.isEmpty())
        return;
    painter.setFont(font);
    painter.setPen(color);
    // The half-pixel allowance keeps text that fits exactly from being elided by rounding.
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width() + 0.5));
}

QSize ControlPainting::naturalSize(const QIcon& image, int maximumHeight)
{
    QSize size = DrawingHelper::pixelSize(image);
    if (size.isEmpty())
        size = QSize(16, 16);
    // Each side is clipped on its own: in height 20, a 24 x 24 image gives 20 x 20, and a 40 x 10
    // image gives 20 x 10.
    return size.boundedTo(QSize(maximumHeight, maximumHeight));
}

QRectF ControlPainting::leadingBox(const QIcon& image, double x, int height)
{
    if (image.isNull())
        return QRectF(x, height / 2.0, 0, 0);
    const QSize size = naturalSize(image, height);
    return QRectF(x, (height - size.height()) / 2.0, size.width(), size.height());
}

QRectF ControlPainting::trailingBox(const QIcon& image, int width, int height, double inset)
{
    if (image.isNull())
        return {};
    const QSize size = naturalSize(image, height);
    // For a 16 x 16 image in width 100, height 24 and inset 8, the box starts at x 76, y 4.
    return QRectF(width - inset - size.width(), (height - size.height()) / 2.0, size.width(), size.height());
}

void ControlPainting::drawImageAndTitle(QPainter& painter, const QRectF& rect, const QIcon& image,
                                       const QSize& imageSize, const QString& title, const QFont& font,
                                       const QColor& color)
{
    const QFontMetricsF metrics(font);
    const bool hasImage = !image.isNull();
    const qreal titleWidth = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
    const qreal gap = hasImage && !title.isEmpty() ? 4 : 0;
    const qreal total = (hasImage ? imageSize.width() : 0) + gap + titleWidth;
    // With width 100, a 16-wide image and a 40-wide title, the total is 60, so drawing starts 20
    // in. A wider total starts at the left edge, and the title is elided to whatever width
    // remains.
    qreal x = rect.x() + std::max<qreal>(0, (rect.width() - total) / 2);
    if (hasImage) {
        const QRectF target(x, rect.center().y() - imageSize.height() / 2.0, imageSize.width(), imageSize.height());
        drawTinted(painter, target, image, color);
        x += imageSize.width() + gap;
    }
    if (!title.isEmpty()) {
        painter.setFont(font);
        painter.setPen(color);
        const QRectF area(x, rect.y(), rect.right() - x, rect.height());
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(title, Qt::ElideRight, area.width()));
    }
}

void ControlPainting::drawStretchedFromCentre(QPainter& painter, const QRect& target, const QIcon& picture)
{
    const QSize natural = DrawingHelper::pixelSize(picture);
    if (natural.isEmpty() || target.isEmpty())
        return;
    // Sizes are taken from the pixmap actually returned, which can differ from the size asked for.
    const QPixmap pixmap = picture.pixmap(natural);
    const QSize size = pixmap.size();
    // One pixel at the centre is stretched; everything around it keeps its size. Where
    // the target is smaller than the picture, the edges shrink with it instead of
    // overlapping.
    const int left = (size.width() - 1) / 2, top = (size.height() - 1) / 2;
    // A 9 x 9 pixmap gets margins of 4 on each side around a one-pixel centre. In a 6 x 20 target,
    // sx is 6/9, so the left and right edges shrink to 2 pixels while the top and bottom stay at
    // 4.
    const QMargins source(left, top, size.width() - left - 1, size.height() - top - 1);
    const double sx = std::min(1.0, double(target.width()) / size.width());
    const double sy = std::min(1.0, double(target.height()) / size.height());
    const QMargins edges(int(source.left() * sx), int(source.top() * sy), int(source.right() * sx),
                         int(source.bottom() * sy));
    qDrawBorderPixmap(&painter, target, edges, pixmap, pixmap.rect(), source);
}

QColor ControlPainting::focusRingColor()
{
    return Asset::Emphtone_Normal().color();
}

void ControlPainting::drawFocusRing(QPainter& painter, const QRectF& rect, double radius)
{
    // The 1-pixel inset keeps the 2-pixel pen, which is centred on the path, inside rect.
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    const double r = std::clamp(radius, 0.0, std::min(ring.width(), ring.height()) / 2);
    painter.save();
    // Full opacity lets the ring show even when the control itself is painted faded.
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focusRingColor(), 2));
    painter.drawRoundedRect(ring, r, r);
    // A light line inside keeps the ring apart from a control of the accent colour.
    const QRectF inner = ring.adjusted(1.5, 1.5, -1.5, -1.5);
    // The 1.5 inset puts the 1-pixel inner line just inside the 2-pixel outer stroke, and the
    // radius shrinks by the same amount so both curves share a centre.
    const double innerRadius = std::max(0.0, r - 1.5);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 1));
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
    painter.restore();
}

namespace {

double relativeLuminance(const QColor& colour)
{
    // Each sRGB channel is linearised before it is weighted, so white gives 1 and black gives 0.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double ControlPainting::contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Adding 0.05 to both keeps the ratio finite for black: white against black gives 1.05 / 0.05
    // = 21, and any colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ControlPainting::readableBackground(const QColor& background, const QColor& text, double ratio)
{
    QColor result = background.toRgb();
    // Each step takes about a twentieth of the brightness away; near black any light
    // text reads.
    for (int step = 0; step < 200 && contrastRatio(result, text) < ratio; ++step)
        result = result.darker(105);
    // The 200-step cap ends the loop when darkening cannot reach the ratio, for example a ratio
    // above 21; the colour returned then is the most darkened one.
    return result;
}

QString ControlPainting::thinScrollBarStyle(const QColor& handle)
{
    // handle.name() writes "#rrggbb", so the handle is opaque whatever the colour's alpha. The
    // 3-pixel radius is half the 6-pixel width, which rounds the handle's ends fully.
    return QStringLiteral(
               "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(handle.name());
}
