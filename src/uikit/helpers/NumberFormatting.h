#pragma once

#include <QString>

// Numbers as text, formatted by ICU in the user's locale (or a given one).
class NumberFormatting {
public:
    NumberFormatting() = delete;

    enum class Style {
        None = 0,
        Decimal = 1,
        Currency = 2,
        Percent = 3,
        Scientific = 4,
        SpellOut = 5,
        Ordinal = 6,
        CurrencyISOCode = 8,
        CurrencyPlural = 9,
        CurrencyAccounting = 10
    };
    enum class RoundingMode { Ceiling = 0, Floor = 1, Down = 2, Up = 3, HalfEven = 4, HalfDown = 5, HalfUp = 6 };
    // Kept for callers that name one; ICU has a single behaviour.
    enum class Behavior { Default = 0, Behavior10_4 = 1040 };

    // The number formatted with the style, at most and at least that many fraction digits
    // and the rounding mode; "" when the formatter gives nothing. `locale` is an ICU
    // locale id such as "en_US" or "zh_CN"; empty means the user's.
    static QString formatNumber(double value, int maximumFractionDigits, int minimumFractionDigits, Style style,
                                RoundingMode roundingMode, Behavior behavior = Behavior::Default,
                                const QString& locale = {});
};
