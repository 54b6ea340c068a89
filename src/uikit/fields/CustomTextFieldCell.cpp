/*
 * Line edit whose text margins are set once at construction. While it has focus, it paints a
 * radius-4 focus ring around its whole bounds.
 */
#include "uikit/fields/CustomTextFieldCell.h"

#include "uikit/controls/ControlPainting.h"

#include <QPainter>

CustomTextFieldCell::CustomTextFieldCell(QWidget* parent)
    : QLineEdit(parent)
{
    setTextMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
}

void CustomTextFieldCell::paintEvent(QPaintEvent* event)
{
    // The ring is drawn after the base paint so it lies on top of the field.
    QLineEdit::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        ControlPainting::drawFocusRing(painter, QRectF(rect()), 4);
    }
}
