/*
 * Checks the drawing helpers: hex-to-colour conversion, rounded paths with per-corner radii and
 * clamping, the RectCorner bit set, icon pixel sizes at scale 1 and 2, tinting that keeps the
 * shape, and rounded images with an optional fill. Paths are checked with contains() at points
 * near corners, and images by single pixels.
 */
#include "uikit/Asset.h"
#include "uikit/helpers/DrawingHelper.h"

#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

TEST(DrawingHelper, ColourFromHexTakesEachByte)
{
    // 0x123456 splits into red 0x12, green 0x34 and blue 0x56, each scaled to 0..1.
    const QColor c = DrawingHelper::color(0x123456, 0.5f);
    EXPECT_FLOAT_EQ(c.redF(), 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(c.greenF(), 0x34 / 255.0f);
    EXPECT_FLOAT_EQ(c.blueF(), 0x56 / 255.0f);
    // QColor keeps 16 bits a channel.
    EXPECT_NEAR(c.alphaF(), 0.5f, 1.0 / 65535);
    // Bits above the three low bytes are not colour.
    EXPECT_EQ(DrawingHelper::color(0x7F000000 | 0xABCDEF, 1.0f).rgb(), QColor(0xAB, 0xCD, 0xEF).rgb());
}

TEST(DrawingHelper, RoundedPathClampsRadiiAndRoundsOnlyTheChosenCorners)
{
    // Half the shorter side of this 100×40 rect is 20, so any larger radius, such as 90, is
    // expected to act as 20 and give round ends.
    const QRectF rect(0, 0, 100, 40);
    struct Case {
        const char* what;
        QPainterPath path;
        QPointF point;
        bool inside;
    } cases[] = {
        // A radius beyond half the shorter side gives a capsule.
        {"capsule top left", DrawingHelper::roundedPath(rect, 90, 90, 90, 90), {3, 3}, false},
        {"capsule left middle", DrawingHelper::roundedPath(rect, 90, 90, 90, 90), {1, 20}, true},
        {"capsule right middle", DrawingHelper::roundedPath(rect, 90, 90, 90, 90), {99, 20}, true},
        {"capsule bottom right", DrawingHelper::roundedPath(rect, 90, 90, 90, 90), {97, 37}, false},
        // A negative radius gives a square corner.
        {"negative radius", DrawingHelper::roundedPath(rect, -5, -5, -5, -5), {0.5, 0.5}, true},
        // One corner chosen: only that one is cut.
        {"top left chosen", DrawingHelper::roundedPath(rect, RectCorner{RectCorner::TopLeft}, 10), {1, 1}, false},
        {"top right square", DrawingHelper::roundedPath(rect, RectCorner{RectCorner::TopLeft}, 10), {99, 1}, true},
        {"bottom left square", DrawingHelper::roundedPath(rect, RectCorner{RectCorner::TopLeft}, 10), {1, 39}, true},
        {"bottom right chosen", DrawingHelper::roundedPath(rect, RectCorner(RectCorner::BottomRight), 10), {99, 39}, false},
        {"bottom right keeps others", DrawingHelper::roundedPath(rect, RectCorner(RectCorner::BottomRight), 10), {1, 1}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.path.contains(c.point), c.inside) << c.what;

    // Clamping must not change the bounds: the capsule's box is exactly the rect.
    const QPainterPath capsule = DrawingHelper::roundedPath(rect, 90, 90, 90, 90);
    EXPECT_EQ(capsule.boundingRect(), rect);
    // It starts at the middle of the top edge.
    EXPECT_EQ(capsule.elementAt(0).x, 50);
    EXPECT_EQ(capsule.elementAt(0).y, 0);
    // A zero-width rect gives an empty path whatever the radii.
    EXPECT_TRUE(DrawingHelper::roundedPath(QRectF(10, 10, 0, 30), 5, 5, 5, 5).isEmpty());
}

TEST(DrawingHelper, RectCornerSetOperations)
{
    // The raw values show the bit layout: TopLeft 1, TopRight 2, BottomLeft 4, BottomRight 8. So
    // this set is 3, and adding BottomLeft gives 7.
    RectCorner top{RectCorner::TopLeft, RectCorner::TopRight};
    EXPECT_EQ(top.rawValue(), 3);
    EXPECT_TRUE(top.isSubset(RectCorner(RectCorner::AllCorners)));
    EXPECT_EQ(top.unite(RectCorner(RectCorner::BottomLeft)).rawValue(), 7);
    EXPECT_EQ(top.intersection(RectCorner(RectCorner::TopRight | RectCorner::BottomRight)).rawValue(), 2);
    // 3 xor (2 | 8) is 9: TopLeft and BottomRight.
    EXPECT_EQ(top.symmetricDifference(RectCorner(RectCorner::TopRight | RectCorner::BottomRight)).rawValue(), 9);
    top.remove(RectCorner::TopLeft);
    top.insert(RectCorner::BottomRight);
    // From 3, removing TopLeft leaves 2 and inserting BottomRight gives 10. 5 is TopLeft |
    // BottomLeft, which shares no bit with 10.
    EXPECT_EQ(top.rawValue(), 10);
    EXPECT_TRUE(top.isDisjoint(RectCorner(5)));
}

TEST(DrawingHelper, PixelSizeAtScaleOneAndTwo)
{
    QPixmap one(16, 16);
    one.fill(Qt::red);
    QPixmap two(32, 32);
    two.setDevicePixelRatio(2);
    two.fill(Qt::red);
    QIcon icon;
    icon.addPixmap(one);
    EXPECT_EQ(DrawingHelper::pixelSize(icon), QSize(16, 16));
    icon.addPixmap(two);
    // With both pixmaps, the icon reports the 32×32 device pixels of the ratio-2 pixmap rather
    // than its 16×16 logical size.
    EXPECT_EQ(DrawingHelper::pixelSize(icon), QSize(32, 32));
    EXPECT_EQ(DrawingHelper::pixelSize(QIcon()), QSize(0, 0));

    // A picture of the catalogue is a vector: its size is its own logical size, and it
    // draws sharp at twice the pixels.
    EXPECT_EQ(DrawingHelper::pixelSize(Asset::icon_record_list_search().image()), QSize(16, 16));
    // Tinting at a device-pixel ratio of 2 doubles the pixels and keeps the 16×16 logical size.
    const QPixmap doubled = DrawingHelper::tinted(Asset::icon_record_list_search().image(), Qt::red, {16, 16}, 2.0);
    EXPECT_EQ(doubled.size(), QSize(32, 32));
    EXPECT_EQ(doubled.deviceIndependentSize(), QSizeF(16, 16));
}

TEST(DrawingHelper, TintKeepsTheShapeAndTakesTheColour)
{
    const QImage tinted =
        DrawingHelper::tinted(Asset::icon_detail_play().image(), QColor(0, 200, 0), {24, 24}).toImage();
    // Every fully opaque pixel must be exactly the tint colour, and there must be more than 40 of
    // them. Pixel (1,1) stays transparent, so the shape is not filled as a square.
    int inked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const QColor c = tinted.pixelColor(x, y);
            if (c.alpha() == 255) {
                ++inked;
                EXPECT_EQ(c.rgb(), QColor(0, 200, 0).rgb());
            }
        }
    EXPECT_GT(inked, 40);
    EXPECT_EQ(tinted.pixelColor(1, 1).alpha(), 0);
}

TEST(DrawingHelper, RoundedImageClipsCornersOverTheFill)
{
    QImage source(10, 10, QImage::Format_ARGB32);
    source.fill(Qt::red);
    // The 10×10 red source is drawn at 40×20 with a radius of half the height, so the corner pixel
    // is clear and the centre is red.
    const QImage rounded =
        DrawingHelper::roundedImage(source, Radius::heightFraction(0.5), RectCorner(RectCorner::AllCorners), std::nullopt,
                                    QSizeF(40, 20));
    ASSERT_EQ(rounded.size(), QSize(40, 20));
    EXPECT_EQ(rounded.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(rounded.pixelColor(20, 10).rgb(), QColor(Qt::red).rgb());

    // With a fill colour and only TopLeft rounded, the cut corner shows the blue fill instead of
    // transparency, while the square top-right corner shows the source red.
    const QImage filled = DrawingHelper::roundedImage(source, 6, RectCorner(RectCorner::TopLeft), QColor(Qt::blue), QSizeF(20, 20));
    EXPECT_EQ(filled.pixelColor(0, 0).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(filled.pixelColor(19, 0).rgb(), QColor(Qt::red).rgb());

    // Sizes that are no whole pixel count give the source back.
    EXPECT_EQ(DrawingHelper::roundedImage(source, 4, RectCorner(15), std::nullopt, QSizeF(10.5, 10)), source);
    // An infinite width is likewise no whole pixel count. RectCorner(15) is all four bits.
    EXPECT_EQ(DrawingHelper::roundedImage(source, 4, RectCorner(15), std::nullopt, QSizeF(qInf(), 10)), source);
    // A null source gives a null image.
    EXPECT_TRUE(DrawingHelper::roundedImage(QImage(), 4, RectCorner(15), std::nullopt, QSizeF(10, 10)).isNull());
}
