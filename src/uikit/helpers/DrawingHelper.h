#pragma once

#include "uikit/helpers/Radius.h"
#include "uikit/helpers/RectCorner.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSize>

#include <optional>

// Colour, path and image helpers that the widgets share. They keep no state.
class DrawingHelper {
public:
    DrawingHelper() = delete;

    // 0xRRGGBB and an alpha from 0 to 1.
    static QColor color(int hex, float alpha);

    // A rounded rectangle with its own radius per corner. Each radius is kept between 0
    // and half the shorter side; an empty rectangle gives an empty path. The path starts
    // at the middle of the top edge and runs counter-clockwise as the eye sees it (top
    // left, bottom left, bottom right, top right).
    static QPainterPath roundedPath(const QRectF& rect, double topLeft, double topRight, double bottomLeft,
                                    double bottomRight);
    // The radius on the chosen corners, square corners elsewhere.
    static QPainterPath roundedPath(const QRectF& rect, RectCorner corners, double radius);

    // The largest width and the largest height among the image's sizes (taken
    // separately); for a picture of the catalogue, its own logical size. Zero when none.
    static QSize pixelSize(const QIcon& image);

    // The image drawn into a new one of `size` with the chosen corners rounded, over an
    // optional fill. A null image or a size that is not a finite whole number of pixels
    // gives the source back unchanged.
    static QImage roundedImage(const QImage& source, const Radius& radius, RectCorner corners,
                               const std::optional<QColor>& fill, const QSizeF& size);
    static QImage roundedImage(const QImage& source, double radius, RectCorner corners,
                               const std::optional<QColor>& fill, const QSizeF& size);

    // A one-colour glyph recoloured: every pixel keeps its alpha and takes the colour.
    static QPixmap tinted(const QIcon& glyph, const QColor& color, const QSize& size, qreal devicePixelRatio = 1.0);
};
