/*
 * Maps each style to and from its case name through one table whose order matches the enum's.
 */
#include "uikit/controls/SimpleBackImageType.h"

#include <array>

namespace {

constexpr std::array<const char*, 12> kRawValues{
    "ant_error",   "ant_main",  "ant_sec",   "ant_thr",   "ant_trans",   "ant_main_empty",
    "round_error", "round_main", "round_sec", "round_thr", "round_trans", "alert_close",
};

} // namespace

QString rawValue(SimpleBackImageType type)
{
    // The enum's underlying value is used as the table index, so each case's name must sit at the
    // same position here.
    return QString::fromLatin1(kRawValues[size_t(type)]);
}

std::optional<SimpleBackImageType> simpleBackImageType(const QString& raw)
{
    for (size_t i = 0; i < kRawValues.size(); ++i)
        if (raw == QLatin1String(kRawValues[i]))
            return SimpleBackImageType(i);
    return std::nullopt;
}
