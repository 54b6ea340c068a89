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
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &event);
}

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
        const QString label = rawValue(c.type) + QStringLiteral(" ") + QString::number(int(c.how));
        if (!c.picture) {
            EXPECT_FALSE(name) << label.toStdString();
            button.setText(QString());
            EXPECT_EQ(visiblePixels(render(button)), 0) << label.toStdString();
        } else {
            ASSERT_TRUE(name) << label.toStdString();
            EXPECT_EQ(*name, QString::fromLatin1(c.picture)) << label.toStdString();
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
    button.resize(natural.width() * 3, natural.height());
    const QImage drawn = render(button);
    int differing = 0;
    for (int y = 0; y < natural.height(); ++y)
        for (int x = 0; x < natural.width() / 2 - 1; ++x) {
            differing += !near(source.pixelColor(x, y), drawn.pixelColor(x, y), 8);
            differing += !near(source.pixelColor(natural.width() - 1 - x, y), drawn.pixelColor(drawn.width() - 1 - x, y), 8);
        }
    EXPECT_EQ(differing, 0);

    // Lower than the picture: the edges shrink instead of being drawn over each other,
    // so a see-through picture keeps one even opacity down its middle.
    SimpleBackImageButton low;
    low.setCustomType(SimpleBackImageType::ant_thr);
    low.resize(natural.width(), natural.height() - 8);
    sendEnter(&low); // the "_tap" picture: one fill at about 24 % opacity
    const QImage flat = render(low);
    const int alpha = flat.pixelColor(flat.width() / 2, 2).alpha();
    EXPECT_NEAR(alpha, 61, 3);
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
    EXPECT_EQ(button.customType(), SimpleBackImageType::ant_main);

    // The catalogue has no disabled close picture: nothing is drawn, nothing stops.
    MouseEffectCloseButton close;
    close.resize(24, 24);
    EXPECT_EQ(close.customType(), SimpleBackImageType::alert_close);
    EXPECT_GT(visiblePixels(render(close)), 0);
    close.setEnabled(false);
    EXPECT_EQ(*close.backgroundImageName(), QStringLiteral("bt_alert_close_dis"));
    EXPECT_EQ(visiblePixels(render(close)), 0);
}

TEST(SimpleBackImageButton, SizeGrowsWithThePaddings)
{
    SimpleBackImageButton button(QStringLiteral("确定"));
    const QSize base = button.sizeHint();
    button.setHorizontalPadding(20);
    button.setVerticalPadding(10);
    EXPECT_EQ(button.sizeHint(), base + QSize(2 * 8, 2 * 2));
}
