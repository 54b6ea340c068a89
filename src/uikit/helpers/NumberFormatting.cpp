/*
 * Builds a fresh ICU number formatter on each call from the style and locale, sets the fraction
 * digits and rounding on it, formats into a fixed buffer and returns the text, or an empty string
 * at any ICU failure.
 */
#include "uikit/helpers/NumberFormatting.h"

#include <QLocale>

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <memory>

namespace {

UNumberFormatStyle icuStyle(NumberFormatting::Style style)
{
    using S = NumberFormatting::Style;
    switch (style) {
    // None shares the decimal style; formatNumber later turns its grouping off.
    case S::None:
    case S::Decimal:
        return UNUM_DECIMAL;
    case S::Currency:
        return UNUM_CURRENCY;
    case S::Percent:
        return UNUM_PERCENT;
    case S::Scientific:
        return UNUM_SCIENTIFIC;
    case S::SpellOut:
        return UNUM_SPELLOUT;
    case S::Ordinal:
        return UNUM_ORDINAL;
    case S::CurrencyISOCode:
        return UNUM_CURRENCY_ISO;
    case S::CurrencyPlural:
        return UNUM_CURRENCY_PLURAL;
    case S::CurrencyAccounting:
        return UNUM_CURRENCY_ACCOUNTING;
    }
    // Reached only by values outside the enumerators.
    return UNUM_DECIMAL;
}

UNumberFormatRoundingMode icuRounding(NumberFormatting::RoundingMode mode)
{
    using R = NumberFormatting::RoundingMode;
    switch (mode) {
    case R::Ceiling:
        return UNUM_ROUND_CEILING;
    case R::Floor:
        return UNUM_ROUND_FLOOR;
    case R::Down:
        return UNUM_ROUND_DOWN;
    case R::Up:
        return UNUM_ROUND_UP;
    case R::HalfEven:
        return UNUM_ROUND_HALFEVEN;
    case R::HalfDown:
        return UNUM_ROUND_HALFDOWN;
    case R::HalfUp:
        return UNUM_ROUND_HALFUP;
    }
    return UNUM_ROUND_HALFEVEN;
}

// The deleter lets unique_ptr close the formatter on every return path.
struct FormatCloser {
    void operator()(UNumberFormat* format) const { unum_close(format); }
};

} // namespace

QString NumberFormatting::formatNumber(double value, int maximumFractionDigits, int minimumFractionDigits, Style style,
                                       RoundingMode roundingMode, Behavior, const QString& locale)
{
    // An empty locale takes the default QLocale's name, for example "en_US".
    const QByteArray localeId = (locale.isEmpty() ? QLocale().name() : locale).toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UNumberFormat, FormatCloser> format(
        unum_open(icuStyle(style), nullptr, 0, localeId.constData(), nullptr, &status));
    if (U_FAILURE(status) || !format)
        return {};
    // The style without a style: digits only, no grouping.
    if (style == Style::None)
        unum_setAttribute(format.get(), UNUM_GROUPING_USED, 0);
    // Negative digit counts are raised to 0.
    unum_setAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS, std::max(minimumFractionDigits, 0));
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, std::max(maximumFractionDigits, 0));
    unum_setAttribute(format.get(), UNUM_ROUNDING_MODE, icuRounding(roundingMode));

    // A result longer than 256 UTF-16 units makes ICU report a buffer overflow, which counts as a
    // failure below.
    UChar buffer[256];
    const int32_t length = unum_formatDouble(format.get(), value, buffer, 256, nullptr, &status);
    if (U_FAILURE(status) || length <= 0)
        return {};
    // length counts UTF-16 units, the same unit QString holds.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}
