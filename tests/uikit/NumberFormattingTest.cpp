/*
 * Tests NumberFormatting::formatNumber across locales, styles, digit limits and rounding modes,
 * with one case per line compared against its exact text. A second test calls it without a locale
 * and checks only loose properties of the result.
 */
#include "uikit/helpers/NumberFormatting.h"

#include <gtest/gtest.h>

TEST(NumberFormatting, StylesDigitsAndRoundingModes)
{
    using S = NumberFormatting::Style;
    using R = NumberFormatting::RoundingMode;
    // maxDigits and minDigits bound the fraction digits. For example, 1.0 with both set to 2 keeps
    // "1.00", while 1.5 with minDigits 0 drops any trailing zero.
    struct Case {
        double value;
        int maxDigits, minDigits;
        S style;
        R rounding;
        const char* locale;
        QString expected;
    } cases[] = {
        // One and a half, at most 2 and at least 0 digits: no trailing zero.
        {1.5, 2, 0, S::Decimal, R::HalfEven, "en_US", "1.5"},
        {1.5, 2, 0, S::Decimal, R::HalfEven, "de_DE", "1,5"},
        {1.0, 2, 2, S::Decimal, R::HalfEven, "en_US", "1.00"},
        {1234.567, 2, 0, S::Decimal, R::HalfUp, "en_US", "1,234.57"},
        {1234.5, 2, 0, S::Decimal, R::HalfUp, "zh_CN", "1,234.5"},
        {1234.5, 2, 0, S::None, R::HalfUp, "en_US", "1234.5"},
        {2.5, 0, 0, S::Decimal, R::HalfEven, "en_US", "2"},
        {2.5, 0, 0, S::Decimal, R::HalfUp, "en_US", "3"},
        {2.5, 0, 0, S::Decimal, R::HalfDown, "en_US", "2"},
        {1.21, 1, 0, S::Decimal, R::Ceiling, "en_US", "1.3"},
        {1.29, 1, 0, S::Decimal, R::Floor, "en_US", "1.2"},
        {-1.25, 1, 0, S::Decimal, R::Floor, "en_US", "-1.3"},
        {-1.25, 1, 0, S::Decimal, R::Down, "en_US", "-1.2"},
        {-1.21, 1, 0, S::Decimal, R::Up, "en_US", "-1.3"},
        {0.256, 1, 1, S::Percent, R::HalfEven, "en_US", "25.6%"},
        {3, 0, 0, S::SpellOut, R::HalfEven, "en_US", "three"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberFormatting::formatNumber(c.value, c.maxDigits, c.minDigits, c.style, c.rounding,
                                                 NumberFormatting::Behavior::Default, c.locale),
                  c.expected)
            << c.value << " " << c.locale;
}

TEST(NumberFormatting, FileSizesInTheUsersLocaleAreNeverEmpty)
{
    // No locale is passed, so the separators depend on the machine. The test checks only that the
    // text is non-empty and contains the integer part "12".
    const QString text = NumberFormatting::formatNumber(12.75, 2, 0, NumberFormatting::Style::Decimal,
                                                        NumberFormatting::RoundingMode::HalfEven);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("12"));
}
