/*
 * Checks the look and behaviour of the toolkit's buttons by drawing each one onto a transparent
 * image and reading single pixels, along with their colour and alpha properties. colour() gives
 * every button the same palette of clearly different colours, so one sampled background pixel
 * shows which state colour the button chose. background() samples near the right edge at
 * mid-height, away from the title and image. The TintColorButton cases fix the default and
 * emphasis colours, the order in which disabled, pressed and on/off pick colours, and checkable
 * toggling. The other cases cover disabled alpha, label and arrow placement, and the arrow's
 * shape.
 */
#include "ControlsTestSupport.h"

#include "uikit/Asset.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitCustomDropButton.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/RoundedButton.h"
#include "uikit/controls/TintColorButton.h"

#include <gtest/gtest.h>

using controlstest::near;
using controlstest::render;

namespace {

// Five colours far apart in every channel, so near() with its default tolerance of 3 can never
// mistake one state's colour for another's.
const QColor kOff(200, 0, 0), kOn(0, 160, 0), kPressed(0, 0, 210);
const QColor kNormal(10, 20, 30), kSelected(250, 240, 230);

// The 120×40 size also fixes where background() samples: x = 110, y = 20.
void colour(TintColorButton& button)
{
    button.setStateOffBackgroundColor(kOff);
    button.setStateOnBackgroundColor(kOn);
    button.setHilightedColor(kPressed);
    button.setNormalColor(kNormal);
    button.setSelectedColor(kSelected);
    button.resize(120, 40);
}

// A point of the background away from the title and the image.
QColor background(TintColorButton& button)
{
    return render(button).pixelColor(button.width() - 10, button.height() / 2);
}

} // namespace

// The defaults are greytone colours, a fully transparent off background and border, and radius 16.
// applyEmphasisStyle() switches both state backgrounds to the same emphasis colour and the radius
// to 6.
TEST(TintColorButton, StartsWithTheCatalogueLook)
{
    TintColorButton button;
    EXPECT_EQ(button.normalColor(), Asset::Greytone_NormalD7().color());
    EXPECT_EQ(button.selectedColor(), Asset::Greytone_Normal().color());
    EXPECT_EQ(button.hilightedColor(), Asset::Greytone_NormalD2().color());
    EXPECT_EQ(button.stateOnBackgroundColor(), Asset::Greytone_NormalD7().color());
    EXPECT_EQ(button.stateOffBackgroundColor().alpha(), 0);
    EXPECT_EQ(button.borderColor().alpha(), 0);
    EXPECT_EQ(button.cornerRadius(), 16);

    button.applyEmphasisStyle();
    EXPECT_EQ(button.stateOnBackgroundColor(), Asset::Emphtone_Normal().color());
    EXPECT_EQ(button.stateOffBackgroundColor(), Asset::Emphtone_Normal().color());
    EXPECT_EQ(button.normalColor(), Asset::Alwaystone_F4().color());
    EXPECT_EQ(button.hilightedColor(), Asset::Emphtone_NormalL1().color());
    EXPECT_EQ(button.cornerRadius(), 6);
}

// First match wins: disabled, pressed, on, off.
TEST(TintColorButton, StatePrecedenceAndColours)
{
    // Each case gives the widget state to set and what to expect: the background RGB, its alpha,
    // and the content tint. An alpha of 102 is 0.4 × 255, matching an alphaValue of 0.4.
    struct Case {
        const char* name;
        bool enabled;
        bool down;
        TintColorButton::State state;
        QColor background;
        int alpha;
        QColor tint;
    } const cases[] = {
        {"off", true, false, TintColorButton::State::off, kOff, 255, kNormal},
        {"on", true, false, TintColorButton::State::on, kOn, 255, kSelected},
        {"pressed while on", true, true, TintColorButton::State::on, kPressed, 255, kNormal},
        {"pressed while off", true, true, TintColorButton::State::off, kPressed, 255, kNormal},
        {"disabled while off", false, false, TintColorButton::State::off, kOn, 102, kSelected},
        {"disabled while pressed", false, true, TintColorButton::State::off, kOn, 102, kSelected},
    };
    // Each case uses a fresh button, so no state carries over from the previous case. Enabled,
    // down and state are set in that order before rendering.
    for (const Case& c : cases) {
        TintColorButton button(QStringLiteral("OK"));
        colour(button);
        button.setEnabled(c.enabled);
        button.setDown(c.down);
        button.setState(c.state);
        const QColor pixel = background(button);
        // RGB is compared apart from alpha because the disabled cases fade the pixel to about 102
        // while keeping its colour.
        EXPECT_TRUE(near(QColor(pixel.red(), pixel.green(), pixel.blue()), c.background)) << c.name;
        EXPECT_NEAR(pixel.alpha(), c.alpha, 2) << c.name;
        // alphaValue() must be exactly 1.0 for the opaque cases and 0.4 for the faded ones.
        EXPECT_DOUBLE_EQ(button.alphaValue(), c.alpha == 255 ? 1.0 : 0.4) << c.name;
        // ASSERT ends the whole test, not just this case, so an empty contentTintColor() is never
        // dereferenced.
        ASSERT_TRUE(button.contentTintColor()) << c.name;
        EXPECT_EQ(*button.contentTintColor(), c.tint) << c.name;
    }
}

TEST(TintColorButton, MixedStateAndClearTintKeepWhatWasThere)
{
    TintColorButton button(QStringLiteral("OK"));
    colour(button);
    // ASSERT because the mixed check below only means something if on really painted kOn.
    button.setState(TintColorButton::State::on);
    ASSERT_TRUE(near(background(button), kOn));
    button.setState(TintColorButton::State::mixed);
    EXPECT_TRUE(near(background(button), kOn));

    button.setState(TintColorButton::State::off);
    button.setNormalColor(Qt::transparent);
    // Only the paint matters here; the sampled pixel is ignored, and the tint is read after this
    // render.
    background(button);
    EXPECT_EQ(*button.contentTintColor(), kSelected); // the clear tint was not taken
}

// With setCheckable, each click() is expected to flip state() between on and off.
TEST(TintColorButton, CheckableFlipsBetweenOnAndOff)
{
    TintColorButton button;
    button.setCheckable(true);
    button.click();
    EXPECT_EQ(button.state(), TintColorButton::State::on);
    button.click();
    EXPECT_EQ(button.state(), TintColorButton::State::off);
}

// By default, disabling fades the whole button: the background alpha is about 102 and alphaValue
// is 0.4. After setDisableAlpha(0.24), the background stays opaque and alphaValue stays 1.0, while
// 0.24 shows up in the contentAlpha dynamic property instead.
TEST(KitCustomButton, DisableAlphaDimsContentOrTheWholeButton)
{
    KitCustomButton faded;
    colour(faded);
    faded.setCustomText(QStringLiteral("开始录音"));
    faded.setCustomImage(Asset::icon_home_dot().image());
    faded.setEnabled(false);
    EXPECT_NEAR(background(faded).alpha(), 102, 2);
    EXPECT_DOUBLE_EQ(faded.alphaValue(), 0.4);

    KitCustomButton dimmed;
    colour(dimmed);
    dimmed.setCustomText(QStringLiteral("开始录音"));
    dimmed.setDisableAlpha(0.24);
    dimmed.setEnabled(false);
    EXPECT_EQ(background(dimmed).alpha(), 255);
    EXPECT_DOUBLE_EQ(dimmed.alphaValue(), 1.0);
    EXPECT_DOUBLE_EQ(dimmed.property("contentAlpha").toDouble(), 0.24);
}

TEST(KitCustomButton, LabelAndImageTakeTheForegroundColourEvenWhenClear)
{
    KitCustomButton button;
    colour(button);
    button.setStateOffBackgroundColor(Qt::transparent);
    button.setCustomText(QStringLiteral("静音"));
    button.resize(160, 40);
    button.updateImageLeading(12);
    button.updateLabelInsets(8, 12);
    // labelRect() is read after the resize and both inset calls, since the expected left edge is
    // built from the leading 12 and the first inset 8.
    const QRectF label = button.labelRect();
    EXPECT_DOUBLE_EQ(label.left(), 12 + 0 + 8); // no image: the label follows the empty image place
    // The label's glyphs are drawn in normalColor.
    const QImage image = render(button);
    // This counts pixels inside the label rect that are nearly opaque (alpha > 200) and within 40
    // per channel of kNormal. More than 10 such pixels shows the text took normalColor.
    int inked = 0;
    for (int x = int(label.left()); x < int(label.right()); ++x)
        for (int y = int(label.top()); y < int(label.bottom()); ++y)
            if (image.pixelColor(x, y).alpha() > 200 && near(image.pixelColor(x, y), kNormal, 40))
                ++inked;
    EXPECT_GT(inked, 10);

    // With a clear off background and a clear normal colour, every pixel of the image must have
    // alpha 0, so no fallback colour is used for the label.
    button.setNormalColor(Qt::transparent);
    const QImage clear = render(button);
    int visible = 0;
    for (int x = 0; x < clear.width(); ++x)
        for (int y = 0; y < clear.height(); ++y)
            visible += clear.pixelColor(x, y).alpha() > 0;
    EXPECT_EQ(visible, 0);
}

TEST(KitDropButtons, AlphaRuleAndMissingArrow)
{
    KitCustomDropButton drop;
    colour(drop);
    drop.setCustomText(QStringLiteral("中文"));
    EXPECT_TRUE(drop.hasArrow());
    // background() renders before alphaValue is read. setShouldAdjustAlphaWhenDisabled(false) then
    // turns the fading off, giving an opaque background and 1.0.
    drop.setEnabled(false);
    background(drop);
    EXPECT_DOUBLE_EQ(drop.alphaValue(), 0.4);
    drop.setShouldAdjustAlphaWhenDisabled(false);
    EXPECT_EQ(background(drop).alpha(), 255);
    EXPECT_DOUBLE_EQ(drop.alphaValue(), 1.0);

    // The second constructor argument names an arrow picture. An unknown name gives no arrow and
    // an empty arrowRect, and painting still has to complete.
    KitCustomDropButton noArrow(nullptr, QStringLiteral("no_such_picture"));
    noArrow.setCustomText(QStringLiteral("中文"));
    noArrow.resize(120, 32);
    EXPECT_FALSE(noArrow.hasArrow());
    EXPECT_TRUE(noArrow.arrowRect().isEmpty());
    render(noArrow); // draws the label only, without stopping

    KitSimpleDropButton simple;
    simple.setCustomText(QStringLiteral("普通话"));
    simple.resize(140, 32);
    EXPECT_TRUE(simple.hasArrow());
    // At width 140 the label starts 12 from the left, and the arrow ends 6 from the right edge, at
    // 134.
    EXPECT_DOUBLE_EQ(simple.labelRect().left(), 12);
    EXPECT_DOUBLE_EQ(simple.arrowRect().right(), 140 - 6);
    KitSimpleDropButton simpleNoArrow(nullptr, QStringLiteral("no_such_picture"));
    EXPECT_FALSE(simpleNoArrow.hasArrow());
}

// Even with red state backgrounds, no fill is drawn: the pixel 3 rows down is transparent, while
// the top row is near blue (tolerance 60 allows for antialiasing).
TEST(RoundedButton, OnlyRadiusAndBorderShow)
{
    RoundedButton button;
    button.resize(100, 32);
    button.setStateOffBackgroundColor(Qt::red);
    button.setStateOnBackgroundColor(Qt::red);
    button.setBorderColor(Qt::blue);
    const QImage image = render(button);
    EXPECT_EQ(image.pixelColor(50, 3).alpha(), 0); // no fill
    EXPECT_TRUE(near(image.pixelColor(50, 0), QColor(Qt::blue), 60)); // the border
}

// A drop-down's arrow points down, as a menu's does (an arrow to the right reads as
// going somewhere else): its ink is wider than tall and lowest in the middle.
TEST(KitDropButtons, ArrowPointsDown)
{
    KitCustomDropButton custom;
    custom.setCustomText(QStringLiteral("中文"));
    custom.resize(140, 32);
    KitSimpleDropButton simple;
    simple.setCustomText(QStringLiteral("普通话"));
    simple.resize(140, 32);
    // Both kinds are measured the same way, each with its arrowRect read before rendering.
    const std::pair<QWidget*, QRectF> buttons[] = {{&custom, custom.arrowRect()}, {&simple, simple.arrowRect()}};
    for (const auto& [button, arrowRect] : buttons) {
        SCOPED_TRACE(button->metaObject()->className());
        const QImage image = render(*button);
        const QRect area = arrowRect.toAlignedRect();
        QRect ink;
        // ink becomes the bounding box of the pixels in the arrow area whose alpha is over 128.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y).alpha() > 128)
                    ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_GT(ink.width(), ink.height());
        // This averages the x of inked pixels on the bottom row, where a downward arrow has its
        // tip. A tip covering x = 60..62 gives 61. count is never zero, because the bottom row of
        // the bounding box holds at least one inked pixel.
        double lowest = 0;
        int count = 0;
        for (int x = ink.left(); x <= ink.right(); ++x)
            if (image.pixelColor(x, ink.bottom()).alpha() > 128) {
                lowest += x;
                ++count;
            }
        EXPECT_NEAR(lowest / count, ink.center().x(), 1.5);
    }
}
