/*
 * Tests for SimpleBackImageButton, its layout cell and MouseEffectCloseButton. Each test builds a
 * button and drives it with synthetic enter, press or disable calls, then reads the picture name
 * it reports, renders it and counts or compares pixels. The cell tests check the rectangles and
 * sizes that SimpleBackImageButtonCell computes directly, then check that a button given that cell
 * draws its icon and title inside those same rectangles.
 */
#include "ControlsTestSupport.h"

#include "uikit/Asset.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/helpers/DrawingHelper.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

using namespace controlstest;

namespace {

void press(QAbstractButton& button)
{
    // The point is given in local, window and global form, with the global one from mapToGlobal,
    // so the event matches where the button really is. Only a press is sent and never a release,
    // so the button stays in its pressed state while its picture is read.
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &event);
}

// Any pixel with non-zero alpha counts, so a fully blank render gives 0.
int visiblePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 0;
    return count;
}

} // namespace

TEST(SimpleBackImageButton, PicturePerStyleAndState)
{
    enum class How { rest, hovered, pressed, disabled };
    struct Case {
        SimpleBackImageType type;
        How how;
        // A null picture means the style shows no background in that state. That case also clears
        // the title and expects a fully transparent render.
        const char* picture; // nullptr: none
    } const cases[] = {
        {SimpleBackImageType::ant_main, How::rest, "bt_ant_main_default"},
        {SimpleBackImageType::ant_main, How::hovered, "bt_ant_main_tap"},
        {SimpleBackImageType::ant_main, How::pressed, "bt_ant_main_tap"},
        {SimpleBackImageType::ant_main, How::disabled, "bt_ant_main_dis"},
        {SimpleBackImageType::round_error, How::rest, "bt_round_error_default"},
        {SimpleBackImageType::round_error, How::disabled, "bt_round_error_dis"},
        {SimpleBackImageType::ant_main_empty, How::rest, nullptr},
        {SimpleBackImageType::ant_main_empty, How::hovered, "bt_ant_main_default"},
        {SimpleBackImageType::ant_main_empty, How::pressed, "bt_ant_main_default"},
        {SimpleBackImageType::ant_main_empty, How::disabled, nullptr},
        {SimpleBackImageType::alert_close, How::hovered, "bt_alert_close_tap"},
    };
    for (const Case& c : cases) {
        SimpleBackImageButton button(QStringLiteral("确定"));
        button.resize(120, 40);
        button.setCustomType(c.type);
        if (c.how == How::hovered)
            sendEnter(&button);
        if (c.how == How::pressed)
            press(button);
        if (c.how == How::disabled)
            button.setEnabled(false);
        const auto name = button.backgroundImageName();
        // The label joins the style's raw value with the state's enum index (rest 0, hovered 1,
        // pressed 2, disabled 3), so a failure names its case.
        const QString label = rawValue(c.type) + QStringLiteral(" ") + QString::number(int(c.how));
        if (!c.picture) {
            EXPECT_FALSE(name) << label.toStdString();
            // The title is cleared so its ink is not counted as a drawn background.
            button.setText(QString());
            EXPECT_EQ(visiblePixels(render(button)), 0) << label.toStdString();
        } else {
            ASSERT_TRUE(name) << label.toStdString();
            EXPECT_EQ(*name, QString::fromLatin1(c.picture)) << label.toStdString();
            // More than half of the 120 × 40 = 4800 pixels, that is more than 2400, must be
            // visible, so the picture covers most of the button.
            EXPECT_GT(visiblePixels(render(button)), 120 * 40 / 2) << label.toStdString();
        }
    }
}

TEST(SimpleBackImageButton, HoverComesAndGoes)
{
    SimpleBackImageButton button;
    button.resize(100, 32);
    const QImage rest = render(button);
    sendEnter(&button);
    EXPECT_TRUE(button.isHovered());
    EXPECT_NE(render(button), rest);
    sendLeave(&button);
    EXPECT_FALSE(button.isHovered());
    EXPECT_EQ(render(button), rest);
}

// The picture keeps its corners and edges; only its middle is stretched.
TEST(SimpleBackImageButton, StretchesFromTheCentre)
{
    const QIcon picture = Asset::bt_ant_main_default().image();
    const QSize natural = DrawingHelper::pixelSize(picture);
    ASSERT_FALSE(natural.isEmpty());
    const QImage source = picture.pixmap(natural).toImage().convertToFormat(QImage::Format_ARGB32);
    SimpleBackImageButton button;
    // At three times the natural width only the middle can absorb the extra space. The left and
    // right halves, each minus one column, must match the source picture pixel for pixel.
    button.resize(natural.width() * 3, natural.height());
    const QImage drawn = render(button);
    int differing = 0;
    for (int y = 0; y < natural.height(); ++y)
        for (int x = 0; x < natural.width() / 2 - 1; ++x) {
            // Each left column x is compared directly. Its mirror, counted from the right edge, is
            // compared against the drawn image's right edge, and both use near with a tolerance of
            // 8.
            differing += !near(source.pixelColor(x, y), drawn.pixelColor(x, y), 8);
            differing += !near(source.pixelColor(natural.width() - 1 - x, y), drawn.pixelColor(drawn.width() - 1 - x, y), 8);
        }
    EXPECT_EQ(differing, 0);

    // Lower than the picture: the edges shrink instead of being drawn over each other,
    // so a see-through picture keeps one even opacity down its middle.
    SimpleBackImageButton low;
    low.setCustomType(SimpleBackImageType::ant_thr);
    // The button is 8 pixels lower than the picture, so the top and bottom edges would overlap if
    // they were drawn at full size.
    low.resize(natural.width(), natural.height() - 8);
    sendEnter(&low); // the "_tap" picture: one fill at about 24 % opacity
    const QImage flat = render(low);
    const int alpha = flat.pixelColor(flat.width() / 2, 2).alpha();
    // The expected 61 is about 24 % of 255 (0.24 × 255 ≈ 61), the fill's own opacity with no
    // overlap added.
    EXPECT_NEAR(alpha, 61, 3);
    // Every row from 2 to height − 3 in the middle column must stay within 2 of that alpha, so no
    // darker band appears where the edges would meet.
    for (int y = 2; y < flat.height() - 2; ++y)
        EXPECT_NEAR(flat.pixelColor(flat.width() / 2, y).alpha(), alpha, 2) << y;
}

TEST(SimpleBackImageButton, StyleNamesAndMissingPictures)
{
    SimpleBackImageButton button;
    EXPECT_EQ(button.customType(), SimpleBackImageType::ant_main);
    EXPECT_EQ(button.titleColor(), Asset::Alwaystone_F4().color());
    button.setSimpleBackImageStr(QStringLiteral("round_main"));
    EXPECT_EQ(button.customType(), SimpleBackImageType::round_main);
    EXPECT_EQ(button.simpleBackImageStr(), QStringLiteral("round_main"));
    button.setSimpleBackImageStr(QStringLiteral("no_such_style"));
    // An unknown style name falls back to ant_main rather than keeping round_main.
    EXPECT_EQ(button.customType(), SimpleBackImageType::ant_main);

    // The catalogue has no disabled close picture: nothing is drawn, nothing stops.
    MouseEffectCloseButton close;
    close.resize(24, 24);
    EXPECT_EQ(close.customType(), SimpleBackImageType::alert_close);
    EXPECT_GT(visiblePixels(render(close)), 0);
    close.setEnabled(false);
    // The disabled name is still reported even though no such picture exists; only the render
    // comes out empty.
    EXPECT_EQ(*close.backgroundImageName(), QStringLiteral("bt_alert_close_dis"));
    EXPECT_EQ(visiblePixels(render(close)), 0);
}

TEST(SimpleBackImageButton, SizeGrowsWithThePaddings)
{
    SimpleBackImageButton button(QStringLiteral("确定"));
    const QSize base = button.sizeHint();
    button.setHorizontalPadding(20);
    button.setVerticalPadding(10);
    // The expected growth, 16 wide and 4 high, is each padding applied on both sides. It matches
    // starting paddings of 12 and 8 (20 − 12 = 8, 10 − 8 = 2).
    EXPECT_EQ(button.sizeHint(), base + QSize(2 * 8, 2 * 2));
}

// The cell's geometry for a 40 x 16 title in a 100 x 30 button, by where the picture
// goes and whether it hugs the title.
TEST(SimpleBackImageButtonCell, SizeAndPlacesOfPictureAndTitle)
{
    using Position = SimpleBackImageButtonCell::ImagePosition;
    const QSizeF title(40, 16);
    const QRectF bounds(0, 0, 100, 30);
    // In every case both rectangles centre vertically at (30 − 16) / 2 = 7. Left and hugging puts
    // the title right after the picture at 8 + 16 + 4 = 28. Left without hugging pushes the title
    // to the far edge at 100 − 8 − 40 = 52. Right and hugging puts the picture at 8 + 40 + 4 = 52.
    struct Case {
        Position position;
        bool hugs;
        bool hasImage;
        QRectF image;
        QRectF text;
    } const cases[] = {
        {Position::left, false, true, {8, 7, 16, 16}, {52, 7, 40, 16}},
        {Position::left, true, true, {8, 7, 16, 16}, {28, 7, 40, 16}},
        {Position::right, false, true, {76, 7, 16, 16}, {8, 7, 40, 16}},
        {Position::right, true, true, {52, 7, 16, 16}, {8, 7, 40, 16}},
        {Position::left, false, false, {}, {52, 7, 40, 16}},
        {Position::left, true, false, {}, {12, 7, 40, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.position) << c.hugs << c.hasImage);
        SimpleBackImageButtonCell cell;
        cell.imagePosition = c.position;
        cell.imageHugsTitle = c.hugs;
        EXPECT_EQ(cell.imageRect(bounds, title, c.hasImage), c.image);
        EXPECT_EQ(cell.titleRect(bounds, title, c.hasImage), c.text);
    }

    SimpleBackImageButtonCell cell;
    EXPECT_EQ(cell.paddingLeft, 12);
    EXPECT_EQ(cell.paddingTop, 8);
    EXPECT_EQ(cell.paddingBottom, 8);
    EXPECT_EQ(cell.paddingRight, 12);
    EXPECT_EQ(cell.imageToTextPadding, 4);
    EXPECT_FALSE(cell.imageHugsTitle);
    EXPECT_EQ(cell.imageSize, 16);
    // The expected sizes work out as 8 + 16 + 4 + 40 + 8 = 76 wide and 16 + 2 × 4 = 24 high.
    // Without a picture it is 8 + 40 + 8 = 56. With a 30 picture it is 8 + 30 + 4 + 40 + 8 = 90
    // wide and 30 + 8 = 38 high.
    EXPECT_EQ(cell.cellSize(title, true), QSizeF(76, 24));
    EXPECT_EQ(cell.cellSize(title, false), QSizeF(56, 24));
    // A picture taller than the title sets the height.
    cell.imageSize = 30;
    EXPECT_EQ(cell.cellSize(title, true), QSizeF(90, 38));
}

// A button with a cell is as large as the cell says and draws its picture and title
// where the cell puts them.
TEST(SimpleBackImageButtonCell, TheButtonSizesAndDrawsByItsCell)
{
    SimpleBackImageButton button(QStringLiteral("导出"));
    QPixmap square(16, 16);
    // Magenta is a colour the title never uses, so icon pixels can be found and then excluded from
    // the title's ink.
    square.fill(QColor(255, 0, 255));
    button.setIcon(QIcon(square));
    // No background picture is drawn at rest, so only the icon and the title leave ink.
    button.setCustomType(SimpleBackImageType::ant_main_empty); // no background at rest
    auto cell = std::make_shared<SimpleBackImageButtonCell>();
    cell->imagePosition = SimpleBackImageButtonCell::ImagePosition::right;
    cell->imageHugsTitle = true;
    button.setCell(cell);
    const QSizeF title = button.titleSize();
    EXPECT_EQ(button.sizeHint(), cell->cellSize(title, true).toSize());
    button.resize(160, 40);
    const QImage image = render(button);
    const QRectF bounds(button.rect());
    const QRect picture = cell->imageRect(bounds, title, true).toAlignedRect();
    EXPECT_TRUE(near(image.pixelColor(picture.center()), QColor(255, 0, 255)));
    // The title's ink lies in its rectangle, left of the picture.
    const QRect text = cell->titleRect(bounds, title, true).toAlignedRect().adjusted(-1, -1, 1, 1);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Transparent pixels and icon pixels are skipped. Every other pixel is title ink and
            // must fall inside the title rectangle.
            if (c.alpha() == 0 || near(c, QColor(255, 0, 255)))
                continue;
            (text.contains(x, y) ? inside : outside) += 1;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    EXPECT_LT(text.right(), picture.left());

    // Without a cell, the old centred layout and size.
    button.setCell(nullptr);
    // Clearing the cell must change the size hint away from the cell's size.
    EXPECT_NE(button.sizeHint(), cell->cellSize(title, true).toSize());
}
