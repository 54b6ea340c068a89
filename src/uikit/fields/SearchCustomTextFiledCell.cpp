/*
 * Draws the search image inside a frameless line edit and widens the text margins while focused;
 * focus changes also recolour the grandparent box when it is a CustomView.
 */
#include "uikit/fields/SearchCustomTextFiledCell.h"

#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/fields/CustomView.h"
#include "uikit/helpers/DrawingHelper.h"

#include <QPainter>

namespace {

constexpr int kImageLeft = 8;

} // namespace

SearchCustomTextFiledCell::SearchCustomTextFiledCell(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSearchButtonImage(Asset::icon_record_list_search().image());
}

void SearchCustomTextFiledCell::setSearchButtonImage(const QIcon& image, QSize logicalSize)
{
    m_image = image;
    // Catalogue images report their logical size; a caller with a bitmap gives its own.
    m_imageSize = logicalSize.isEmpty() ? DrawingHelper::pixelSize(image) : logicalSize;
    // At rest the text starts right of the image plus a 4-pixel gap: a 16-wide image gives 28.
    setTextMargins(kImageLeft + m_imageSize.width() + 4, 0, 0, 0);
    update();
}

int SearchCustomTextFiledCell::editingInset() const
{
    // With x 10 and a 16-wide image this is 46; a null image drops its width.
    return x() + (m_image.isNull() ? 0 : m_imageSize.width()) + 20;
}

QWidget* SearchCustomTextFiledCell::box() const
{
    return parentWidget() ? parentWidget()->parentWidget() : nullptr;
}

void SearchCustomTextFiledCell::focusInEvent(QFocusEvent* event)
{
    // qobject_cast gives null when the grandparent is missing or of another class, and the colour
    // is then left alone.
    if (auto* view = qobject_cast<CustomView*>(box()))
        view->setBackgroundColor(QColor(Qt::transparent));
    const int inset = editingInset();
    setTextMargins(inset, 0, inset, 0);
    QLineEdit::focusInEvent(event);
}

void SearchCustomTextFiledCell::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Restores the resting margin that setSearchButtonImage set.
    setTextMargins(kImageLeft + m_imageSize.width() + 4, 0, 0, 0);
    if (auto* view = qobject_cast<CustomView*>(box()))
        view->setBackgroundColor(Asset::Greytone_BG().color());
}

void SearchCustomTextFiledCell::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    // The field has no frame of its own (its box is the screen's): with the keyboard
    // focus it shows the toolkit's focus ring.
    if (hasFocus())
        ControlPainting::drawFocusRing(painter, QRectF(rect()), 6);
    if (m_image.isNull() || m_imageSize.isEmpty())
        return;
    // The image is centred vertically, kImageLeft pixels from the left edge.
    const QRect target(QPoint(kImageLeft, (height() - m_imageSize.height()) / 2), m_imageSize);
    m_image.paint(&painter, target);
}
