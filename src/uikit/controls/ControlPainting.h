#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>

#include <optional>

// Drawing steps the toolkit's buttons share.
class ControlPainting {
public:
    // A rounded box with a one-pixel border drawn inside its edge; the radius is cut
    // down to half the box where it would not fit.
    static void fillRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                               const QColor& border);
    // An image and a title side by side, centred; the image is tinted when a tint is given.
    static void drawImageAndTitle(QPainter& painter, const QRectF& rect, const QIcon& image, const QSize& imageSize,
                                  const QString& title, const QFont& font, const QColor& color);
    // The image at its size, drawn in one colour (its shape only).
    static void drawTinted(QPainter& painter, const QRectF& target, const QIcon& image, const QColor& color);
    // The picture stretched from its centre: the four corners and edges keep their size,
    // the middle row and column are stretched.
    static void drawStretchedFromCentre(QPainter& painter, const QRect& target, const QIcon& picture);
};
