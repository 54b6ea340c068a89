/*
 * Measures and paints a label-and-arrow button on top of TintColorButton's rounded box. labelRect
 * and arrowRect place the two pieces, paintContent draws both in foregroundColor, and sizeHint
 * adds up the same insets.
 */
#include "uikit/controls/KitSimpleDropButton.h"

#include "uikit/ImageAsset.h"
#include "uikit/controls/ControlPainting.h"

#include <QPainter>

namespace {
constexpr double kLabelLeading = 12;
constexpr double kArrowTrailing = 6;
} // namespace

KitSimpleDropButton::KitSimpleDropButton(QWidget* parent, const QString& arrowImageName) : TintColorButton(parent)
{
    // A name missing from the catalogue leaves a null icon, so hasArrow is false and the label may
    // run to 6 from the trailing edge.
    m_arrow = ImageAsset::optionalImage(arrowImageName).value_or(QIcon());
}

void KitSimpleDropButton::setCustomText(const QString& text)
{
    m_customText = text;
    updateGeometry();
    update();
}

QRectF KitSimpleDropButton::arrowRect() const
{
    return ControlPainting::trailingBox(m_arrow, width(), height(), kArrowTrailing);
}

QRectF KitSimpleDropButton::labelRect() const
{
    const QFontMetricsF metrics(font());
    // The label stops 4 short of the arrow, or at the trailing inset when there is none. E.g.
    // width 100 with no arrow: limit 94, room 82, so a 120-wide text gets an 82-wide box.
    const qreal limit = hasArrow() ? arrowRect().left() - 4 : width() - kArrowTrailing;
    const qreal w = std::min(metrics.horizontalAdvance(m_customText), std::max<qreal>(0, limit - kLabelLeading));
    return QRectF(kLabelLeading, (height() - metrics.height()) / 2.0, w, metrics.height());
}

void KitSimpleDropButton::paintContent(QPainter& painter)
{
    const QColor foreground = foregroundColor();
    ControlPainting::drawLabel(painter, labelRect(), m_customText, font(), foreground);
    if (hasArrow())
        ControlPainting::drawTinted(painter, arrowRect(), m_arrow, foreground);
}

QSize KitSimpleDropButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // With an arrow, its natural width (capped by the 64 passed in) and a 4 gap are added to the
    // 12 leading and 6 trailing insets.
    const int arrow = hasArrow() ? ControlPainting::naturalSize(m_arrow, 64).width() + 4 : 0;
    return QSize(int(kLabelLeading + metrics.horizontalAdvance(m_customText) + arrow + kArrowTrailing),
                 std::max(metrics.height() + 12, 32));
}
