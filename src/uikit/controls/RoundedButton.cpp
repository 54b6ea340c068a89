/*
 * Paints a TintColorButton as an outline only: a clear fill under the border colour, then picture
 * and title in the palette's ButtonText, then the keyboard focus ring.
 */
#include "uikit/controls/RoundedButton.h"

#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KeyboardFocusCue.h"

#include <QPainter>

RoundedButton::RoundedButton(const QString& title, QWidget* parent) : TintColorButton(title, parent) {}

void RoundedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // When disabled, everything drawn after this (box, title and ring) is at half opacity.
    if (!isEnabled())
        painter.setOpacity(0.5);
    ControlPainting::fillRoundedBox(painter, QRectF(rect()), cornerRadius(), Qt::transparent, borderColor());
    ControlPainting::drawImageAndTitle(painter, QRectF(rect()), icon(), iconSize(), text(), font(),
                                       palette().color(QPalette::ButtonText));
    if (KeyboardFocusCue::showsRing(this))
        ControlPainting::drawFocusRing(painter, QRectF(rect()), cornerRadius());
}
