/*
 * Pins the default values a menu configuration reports. It shows that overriding some virtual
 * getters in a subclass leaves the others at their defaults, and checks the equality of the value
 * types, the enums' numeric values and the exported version data.
 */
#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Plenfold;

namespace {

// Turns 0–255 components into fractions rounded to float before QColor::fromRgbF, e.g. 84 becomes
// about 0.3294.
QColor calibrated(int r, int g, int b)
{
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0));
}

} // namespace

TEST(MenuConfiguration, AnswersTheBuiltInLook)
{
    const MenuConfiguration c;
    EXPECT_EQ(c.titleBottomSpace(), 8);
    ASSERT_TRUE(c.titleFont());
    EXPECT_EQ(c.titleFont()->pixelSize(), 18);
    EXPECT_EQ(c.titleFont()->weight(), QFont::Light);
    EXPECT_EQ(c.titleColor(), QColor(Qt::white));
    EXPECT_EQ(c.backgroundColor(), calibrated(84, 181, 146));
    EXPECT_EQ(c.cornerRadius(), 5);
    EXPECT_TRUE(c.hasShadow());
    EXPECT_TRUE(c.appearsBelowSender());
    EXPECT_EQ(c.appearancePosition(), Position::rightBottom);
    EXPECT_EQ(c.presentingOffset(), 0);
    EXPECT_DOUBLE_EQ(c.animationDuration(), 0.15);
    EXPECT_EQ(c.contentEdgeInsets(), (EdgeInsets{16, 16, 16, 16}));
    EXPECT_FALSE(c.maximumContentHeight().has_value()); // absent, not 0
    EXPECT_EQ(c.separatorColor(), calibrated(76, 161, 132));
    EXPECT_EQ(c.separatorThickness(), 1);
    EXPECT_EQ(c.separatorHorizontalPadding(), Padding::Horizontal(16, 16));
    EXPECT_EQ(c.separatorVerticlaPadding(), Padding::Vertical(4, 4));
    EXPECT_TRUE(c.rememberSelection());
    EXPECT_EQ(c.textAlignment(), Alignment::left);
    EXPECT_EQ(c.iconAlignment(), Alignment::left);
    ASSERT_TRUE(c.menuItemFont());
    EXPECT_EQ(c.menuItemFont()->pixelSize(), 14);
    EXPECT_EQ(c.menuItemFont()->weight(), QFont::Light);
    EXPECT_EQ(c.menuItemHeight(), 40);
    EXPECT_EQ(c.menuItemHoverBackgroundColor(), calibrated(76, 161, 132));
    EXPECT_EQ(c.menuItemTextColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemHoverTextColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemHoverCornerRadius(), 0);
    EXPECT_EQ(c.menuItemHoverEdgeInsets(), EdgeInsets::zero());
    EXPECT_EQ(c.menuItemCheckmarkColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemHoverCheckmarkColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemCheckmarkHeight(), 32);
    EXPECT_EQ(c.menuItemCheckmarkThikness(), 1);
    EXPECT_EQ(c.menuItemHorizontalSpacing(), 8);
    ASSERT_TRUE(c.menuItemImageHeight().has_value());
    EXPECT_EQ(*c.menuItemImageHeight(), 24);
    EXPECT_EQ(c.menuItemImageTintColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemHoverImageTintColor(), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(c.menuItemHoverAnimationDuration(), 0.15);
}

// Overrides three getters, then checks only getters that were not overridden, each of which must
// still give its built-in value.
TEST(MenuConfiguration, OverridingOneGetterLeavesTheOthersAlone)
{
    struct RedSeparators : MenuConfiguration {
        QColor separatorColor() const override { return Qt::red; }
        std::optional<QColor> menuItemImageTintColor() const override { return QColor(Qt::black); }
        QColor titleColor() const override { return Qt::blue; }
    } c;
    EXPECT_EQ(c.separatorColor(), QColor(Qt::red));
    EXPECT_EQ(c.menuItemHoverBackgroundColor(), calibrated(76, 161, 132));
    EXPECT_EQ(c.menuItemHoverImageTintColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemTextColor(), QColor(Qt::white));
    EXPECT_EQ(c.menuItemCheckmarkColor(), QColor(Qt::white));
}

TEST(MenuConfiguration, ValueTypes)
{
    // zero() on each padding type must equal a padding built from two zeros, and padding equality
    // depends on which side holds a value.
    EXPECT_EQ(Padding::Horizontal::zero(), Padding::Horizontal(0, 0));
    EXPECT_EQ(Padding::Vertical::zero(), Padding::Vertical(0, 0));
    EXPECT_NE(Padding::Horizontal(1, 0), Padding::Horizontal(0, 1));
    // Position must number its values 0 to 3 in this order, with each value equal only to itself.
    // Alignment left and right must be 0 and 1.
    const Position order[] = {Position::leftBottom, Position::leftTop, Position::rightTop, Position::rightBottom};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(int(order[i]), i);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(order[i] == order[j], i == j);
    }
    EXPECT_EQ(int(Alignment::left), 0);
    EXPECT_EQ(int(Alignment::right), 1);
}

// Both version symbols must be readable from the library, as a number and as a string.
TEST(PlenfoldVersion, IsExported)
{
    EXPECT_DOUBLE_EQ(PlenfoldVersionNumber, 1.0);
    EXPECT_STREQ(PlenfoldVersionString, "1.0.0");
}
