#pragma once

#include <QRectF>
#include <QSizeF>

// How a SimpleBackImageButton lays out its picture and title when it has such a cell:
// paddings on the four sides (each less the 4 points a bezel already leaves), the
// picture as an imageSize square on the left or the right of the title, and the
// button's own size from them. Without imageHugsTitle, the second piece (the title
// after a picture on the left, the picture after a title on the left) keeps to the
// right edge; with it, it follows the first piece at imageToTextPadding.
class SimpleBackImageButtonCell {
public:
    enum class ImagePosition { left, right };

    double paddingLeft = 12;
    double paddingTop = 8;
    double paddingBottom = 8;
    double paddingRight = 12;
    double imageToTextPadding = 4;
    bool imageHugsTitle = false;
    double imageSize = 16;
    ImagePosition imagePosition = ImagePosition::left;

    // The content's height: the title's, or the taller of title and picture.
    double contentHeight(QSizeF titleSize, bool hasImage) const;
    // The button's size for a title of that size (rounded up by the caller's measure).
    QSizeF cellSize(QSizeF titleSize, bool hasImage) const;
    // Where the picture and the title go in the button's bounds (the picture's
    // rectangle is empty without one).
    QRectF imageRect(const QRectF& bounds, QSizeF titleSize, bool hasImage) const;
    QRectF titleRect(const QRectF& bounds, QSizeF titleSize, bool hasImage) const;

private:
    // A w x h rectangle beside `other`, centred vertically in the bounds.
    QRectF placeBeside(const QRectF& bounds, const QRectF& other, double w, double h) const;
    QRectF leadingRect(const QRectF& bounds, double w, double h) const;
};
