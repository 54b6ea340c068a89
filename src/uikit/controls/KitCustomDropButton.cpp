/*
 * Extends the custom button with an arrow at its trailing edge. Each resize moves the label's
 * trailing inset to just before the arrow. Paint draws the arrow after the base content, in the
 * same colour, and sizeHint adds room for it.
 */
#include "uikit/controls/KitCustomDropButton.h"

#include "uikit/ImageAsset.h"
#include "uikit/controls/ControlPainting.h"

#include <QPainter>

namespace {
constexpr double kInset = 8;
constexpr double kSpacing = 4;
} // namespace

KitCustomDropButton::KitCustomDropButton(QWidget* parent, const QString& arrowImageName) : KitCustomButton(parent)
{
    // Looked up without the catalogue's strict accessor: a missing arrow only hides it.
    m_arrow = ImageAsset::optionalImage(arrowImageName).value_or(QIcon());
}

void KitCustomDropButton::setShouldAdjustAlphaWhenDisabled(bool adjust)
{
    m_shouldAdjustAlphaWhenDisabled = adjust;
    update();
}

void KitCustomDropButton::updateLayer()
{
    KitCustomButton::updateLayer();
    // Applied after the base's disabled handling, so turning the flag off overrides it.
    if (!m_shouldAdjustAlphaWhenDisabled)
        m_alphaValue = 1;
}

QRectF KitCustomDropButton::arrowRect() const
{
    return ControlPainting::trailingBox(m_arrow, width(), height(), kInset);
}

// The label ends where the arrow begins.
void KitCustomDropButton::resizeEvent(QResizeEvent* event)
{
    KitCustomButton::resizeEvent(event);
    // Width 120 with the arrow starting at 100 gives a trailing inset of 24; with no arrow it is
    // 8.
    updateLabelInsets(kSpacing, hasArrow() ? width() - arrowRect().left() + kSpacing : kInset);
}

void KitCustomDropButton::paintContent(QPainter& painter)
{
    KitCustomButton::paintContent(painter);
    if (hasArrow())
        ControlPainting::drawTinted(painter, arrowRect(), m_arrow, foregroundColor());
}

QSize KitCustomDropButton::sizeHint() const
{
    const int arrow = hasArrow() ? ControlPainting::naturalSize(m_arrow, 64).width() + int(kSpacing) : 0;
    return KitCustomButton::sizeHint() + QSize(arrow, 0);
}
