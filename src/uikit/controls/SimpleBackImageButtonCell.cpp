/*
 * Computes a cell's button size and the picture and title rectangles from its paddings, each
 * reduced by the bezel inset. imageRect and titleRect call each other, so that the second piece is
 * placed from the first one's rectangle.
 */
#include "uikit/controls/SimpleBackImageButtonCell.h"

#include <algorithm>

namespace {
// What a bezel leaves around its content on each side already.
constexpr double kBezelInset = 4;
} // namespace

double SimpleBackImageButtonCell::contentHeight(QSizeF titleSize, bool hasImage) const
{
    return hasImage ? std::max(imageSize, titleSize.height()) : titleSize.height();
}

QSizeF SimpleBackImageButtonCell::cellSize(QSizeF titleSize, bool hasImage) const
{
    // With the defaults, a picture and a 40 x 16 title: width 16 + 4 + 8 + 8 + 40 = 76, height
    // max(16, 16) + 4 + 4 = 24.
    const double width = (hasImage ? imageSize + imageToTextPadding : 0) + (paddingLeft - kBezelInset)
        + (paddingRight - kBezelInset) + titleSize.width();
    const double height =
        contentHeight(titleSize, hasImage) + (paddingTop - kBezelInset) + (paddingBottom - kBezelInset);
    return {width, height};
}

QRectF SimpleBackImageButtonCell::placeBeside(const QRectF& bounds, const QRectF& other, double w, double h) const
{
    const double y = bounds.height() / 2 - h / 2;
    // With imageHugsTitle, x is the reduced left padding plus other's width plus the gap;
    // otherwise the piece ends at the reduced right padding.
    const double x = imageHugsTitle ? (paddingLeft - kBezelInset) + other.width() + imageToTextPadding
                                    : bounds.width() - (paddingRight - kBezelInset) - w;
    return QRectF(bounds.left() + x, bounds.top() + y, w, h);
}

QRectF SimpleBackImageButtonCell::leadingRect(const QRectF& bounds, double w, double h) const
{
    return QRectF(bounds.left() + paddingLeft - kBezelInset, bounds.top() + bounds.height() / 2 - h / 2, w, h);
}

QRectF SimpleBackImageButtonCell::imageRect(const QRectF& bounds, QSizeF titleSize, bool hasImage) const
{
    if (!hasImage)
        return {};
    if (imagePosition == ImagePosition::left)
        return leadingRect(bounds, imageSize, imageSize);
    // With the picture on the right, titleRect returns leadingRect directly, so this call does not
    // come back here.
    return placeBeside(bounds, titleRect(bounds, titleSize, hasImage), imageSize, imageSize);
}

QRectF SimpleBackImageButtonCell::titleRect(const QRectF& bounds, QSizeF titleSize, bool hasImage) const
{
    if (hasImage && imagePosition == ImagePosition::right)
        return leadingRect(bounds, titleSize.width(), titleSize.height());
    // With no picture, imageRect returns an empty rectangle, so the title is placed beside a
    // zero-width piece.
    return placeBeside(bounds, imageRect(bounds, titleSize, hasImage), titleSize.width(), titleSize.height());
}
