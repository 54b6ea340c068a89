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
    // One line of text, vertically centred in the rectangle, cut off with an ellipsis.
    static void drawLabel(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                          const QColor& color);
    // An image's own size (16 x 16 when it has none), no taller than the limit.
    static QSize naturalSize(const QIcon& image, int maximumHeight);
    // The image's box at its own size, centred vertically in a widget of that height,
    // with its leading edge at x, or its trailing edge the inset away from the width.
    static QRectF leadingBox(const QIcon& image, double x, int height);
    static QRectF trailingBox(const QIcon& image, int width, int height, double inset);
    // The image at its size, drawn in one colour (its shape only).
    static void drawTinted(QPainter& painter, const QRectF& target, const QIcon& image, const QColor& color);
    // The picture stretched from its centre: the four corners and edges keep their size,
    // the middle row and column are stretched.
    static void drawStretchedFromCentre(QPainter& painter, const QRect& target, const QIcon& picture);
    // The keyboard focus ring: two points of the accent colour inside the edge of a
    // rounded box (the radius cut down as in fillRoundedBox), with a light line inside
    // it that shows it on controls of the accent colour too.
    static void drawFocusRing(QPainter& painter, const QRectF& rect, double radius);
    static QColor focusRingColor();
    // The contrast ratio of two colours as WCAG 2 defines it (1 to 21).
    static double contrastRatio(const QColor& a, const QColor& b);
    // The background darkened, keeping its hue, until the text on it reaches the ratio
    // (unchanged when it already does).
    static QColor readableBackground(const QColor& background, const QColor& text, double ratio);
    // Style sheet of the lists' vertical scroll bar: a thin rounded handle of the given
    // colour on a clear groove, without arrow buttons.
    static QString thinScrollBarStyle(const QColor& handle);
};
