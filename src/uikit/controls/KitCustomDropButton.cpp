#include "uikit/controls/KitCustomDropButton.h"

#include "uikit/ImageAsset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/helpers/DrawingHelper.h"

#include <QPainter>

namespace {
constexpr double kInset = 8;
constexpr double kSpacing = 4;
} // namespace

KitCustomDropButton::KitCustomDropButton(QWidget* parent, const QString& arrowImageName) : TintColorButton(parent)
{
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    setFont(labelFont);
    // Looked up without the catalogue's strict accessor: a missing arrow only hides it.
    m_arrow = ImageAsset::optionalImage(arrowImageName).value_or(QIcon());
}

void KitCustomDropButton::setCustomText(const QString& text)
{
    m_customText = text;
    updateGeometry();
    update();
}

void KitCustomDropButton::setCustomImage(const QIcon& image)
{
    m_customImage = image;
    updateGeometry();
    update();
}

void KitCustomDropButton::setShouldAdjustAlphaWhenDisabled(bool adjust)
{
    m_shouldAdjustAlphaWhenDisabled = adjust;
    update();
}

void KitCustomDropButton::updateLayer()
{
    TintColorButton::updateLayer();
    if (!m_shouldAdjustAlphaWhenDisabled)
        m_alphaValue = 1;
}

QRectF KitCustomDropButton::imageRect() const
{
    if (m_customImage.isNull())
        return QRectF(kInset, height() / 2.0, 0, 0);
    QSize size = DrawingHelper::pixelSize(m_customImage);
    if (size.isEmpty())
        size = QSize(16, 16);
    size = size.boundedTo(QSize(height(), height()));
    return QRectF(kInset, (height() - size.height()) / 2.0, size.width(), size.height());
}

QRectF KitCustomDropButton::arrowRect() const
{
    if (m_arrow.isNull())
        return {};
    QSize size = DrawingHelper::pixelSize(m_arrow);
    if (size.isEmpty())
        size = QSize(16, 16);
    return QRectF(width() - kInset - size.width(), (height() - size.height()) / 2.0, size.width(), size.height());
}

QRectF KitCustomDropButton::labelRect() const
{
    const QFontMetricsF metrics(font());
    const qreal x = imageRect().right() + kSpacing;
    const qreal limit = hasArrow() ? arrowRect().left() - kSpacing : width() - kInset;
    const qreal w = std::min(metrics.horizontalAdvance(m_customText), std::max<qreal>(0, limit - x));
    return QRectF(x, (height() - metrics.height()) / 2.0, w, metrics.height());
}

void KitCustomDropButton::paintContent(QPainter& painter)
{
    const QColor foreground = foregroundColor();
    if (!m_customImage.isNull())
        ControlPainting::drawTinted(painter, imageRect(), m_customImage, foreground);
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

QSize KitCustomDropButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int image = m_customImage.isNull() ? 0 : DrawingHelper::pixelSize(m_customImage).width();
    const int arrow = hasArrow() ? DrawingHelper::pixelSize(m_arrow).width() + int(kSpacing) : 0;
    return QSize(int(2 * kInset + image + kSpacing + metrics.horizontalAdvance(m_customText) + arrow),
                 std::max(metrics.height() + 12, 32));
}
