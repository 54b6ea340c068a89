/*
 * A tinted button that lays out an optional image and a label from its own insets. The setters
 * store a value and schedule a repaint; text and image also call updateGeometry because sizeHint
 * measures them. paintContent draws the image and then the label in foregroundColor, at the boxes
 * imageRect and labelRect compute from the current size, so the label's start follows the image's
 * right edge.
 */
#include "uikit/controls/KitCustomButton.h"

#include "uikit/controls/ControlPainting.h"
#include "uikit/helpers/DrawingHelper.h"

#include <QPainter>

namespace {

QFont labelFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(13);
    return font;
}

} // namespace

KitCustomButton::KitCustomButton(QWidget* parent) : TintColorButton(parent)
{
    setFont(labelFont(font()));
}

void KitCustomButton::setCustomText(const QString& text)
{
    m_customText = text;
    updateGeometry();
    update();
}

void KitCustomButton::setCustomImage(const QIcon& image)
{
    m_customImage = image;
    updateGeometry();
    update();
}

void KitCustomButton::setDisableAlpha(double alpha)
{
    m_disableAlpha = alpha;
    update();
}

void KitCustomButton::updateImageLeading(double leading)
{
    m_imageLeading = leading;
    update();
}

void KitCustomButton::updateLabelInsets(double spacing, double trailing)
{
    m_labelSpacing = spacing;
    m_labelTrailing = trailing;
    update();
}

void KitCustomButton::updateLayer()
{
    // Runs after the base, so for a disabled button the values set here are the ones left
    // standing.
    TintColorButton::updateLayer();
    // At exactly 0.4 the whole button fades, background included.
    if (!isEnabled() && m_disableAlpha != 0.4) {
        m_contentAlpha = m_disableAlpha;
        m_alphaValue = 1;
    }
}

QRectF KitCustomButton::imageRect() const
{
    return ControlPainting::leadingBox(m_customImage, m_imageLeading, height());
}

QRectF KitCustomButton::labelRect() const
{
    const QFontMetricsF metrics(font());
    // The label starts after the image box plus the spacing, and is cut to what remains before the
    // trailing inset, never below 0: image right edge 24, spacing 4, width 100 and trailing 8 give
    // x 28 and at most 64 wide.
    const qreal x = imageRect().right() + m_labelSpacing;
    const qreal available = std::max<qreal>(0, width() - m_labelTrailing - x);
    const qreal w = std::min(metrics.horizontalAdvance(m_customText), available);
    return QRectF(x, (height() - metrics.height()) / 2.0, w, metrics.height());
}

void KitCustomButton::paintContent(QPainter& painter)
{
    const QColor foreground = foregroundColor();
    if (!m_customImage.isNull())
        ControlPainting::drawTinted(painter, imageRect(), m_customImage, foreground);
    ControlPainting::drawLabel(painter, labelRect(), m_customText, font(), foreground);
}

QSize KitCustomButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    QSize image = m_customImage.isNull() ? QSize(0, 0) : DrawingHelper::pixelSize(m_customImage);
    // The pieces are added left to right, and the spacing counts even with no image: leading 8, a
    // 16 px image, spacing 4, 60 px of text and trailing 8 give 96. The height is never below 32.
    const int width = int(m_imageLeading + image.width() + m_labelSpacing + metrics.horizontalAdvance(m_customText)
                          + m_labelTrailing);
    return QSize(width, std::max({metrics.height() + 12, image.height() + 8, 32}));
}
