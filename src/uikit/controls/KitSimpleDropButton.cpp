#include "uikit/controls/KitSimpleDropButton.h"

#include "uikit/ImageAsset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/helpers/DrawingHelper.h"

#include <QPainter>

namespace {
constexpr double kLabelLeading = 12;
constexpr double kArrowTrailing = 6;
} // namespace

KitSimpleDropButton::KitSimpleDropButton(QWidget* parent, const QString& arrowImageName) : TintColorButton(parent)
{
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
    if (m_arrow.isNull())
        return {};
    QSize size = DrawingHelper::pixelSize(m_arrow);
    if (size.isEmpty())
        size = QSize(16, 16);
    return QRectF(width() - kArrowTrailing - size.width(), (height() - size.height()) / 2.0, size.width(),
                  size.height());
}

QRectF KitSimpleDropButton::labelRect() const
{
    const QFontMetricsF metrics(font());
    const qreal limit = hasArrow() ? arrowRect().left() - 4 : width() - kArrowTrailing;
    const qreal w = std::min(metrics.horizontalAdvance(m_customText), std::max<qreal>(0, limit - kLabelLeading));
    return QRectF(kLabelLeading, (height() - metrics.height()) / 2.0, w, metrics.height());
}

void KitSimpleDropButton::paintContent(QPainter& painter)
{
    const QColor foreground = foregroundColor();
    if (!m_customText.isEmpty()) {
        const QRectF area = labelRect();
        painter.setFont(font());
        painter.setPen(foreground);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(font()).elidedText(m_customText, Qt::ElideRight, area.width() + 0.5));
    }
    if (hasArrow())
        ControlPainting::drawTinted(painter, arrowRect(), m_arrow, foreground);
}

QSize KitSimpleDropButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int arrow = hasArrow() ? DrawingHelper::pixelSize(m_arrow).width() + 4 : 0;
    return QSize(int(kLabelLeading + metrics.horizontalAdvance(m_customText) + arrow + kArrowTrailing),
                 std::max(metrics.height() + 12, 32));
}
