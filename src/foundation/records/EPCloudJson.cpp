/*
 * Reads loosely typed values out of the cloud service's JSON objects and maps headset codes to
 * model numbers. Every reader finds its key with lenient::member and answers std::nullopt for a
 * missing key or a value it cannot use, instead of throwing. integer() also accepts numbers
 * written as text. unsignedNumber() takes only JSON numbers. Both reject negative and out-of-range
 * values.
 */
#include "foundation/records/EPCloudJson.h"

#include "foundation/LenientDecoding.h"

#include <cmath>
#include <limits>

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    return lenient::member(object, key);
}

// Integers are kept when they are not negative. Floats are truncated toward zero, so 3.9 gives 3
// and -0.5 gives 0. NaN fails the >= 0 test, and values from 2^64 up cannot fit in uint64_t, so
// both give nullopt.
std::optional<uint64_t> fromNumber(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        return number < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(number));
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!(number >= 0) || number >= 18446744073709551616.0)
            return std::nullopt;
        return static_cast<uint64_t>(number);
    }
    return std::nullopt;
}

// Takes the leading decimal digits after optional spaces or tabs and one optional plus sign, and
// ignores the rest. For example, " +42abc" gives 42, while "-5" and "abc" give nullopt. A value
// that would pass the uint64_t maximum gives nullopt instead of wrapping.
std::optional<uint64_t> leadingInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::string> EPCloudJson::text(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<uint64_t> EPCloudJson::integer(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string())
        return leadingInteger(value->get<std::string>());
    return fromNumber(*value);
}

std::optional<uint64_t> EPCloudJson::unsignedNumber(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    return value == nullptr ? std::nullopt : fromNumber(*value);
}

// Any non-zero number counts as true, so 0.5 gives true. Strings such as "true" give nullopt.
std::optional<bool> EPCloudJson::flag(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    return std::nullopt;
}

// An indent of -1 gives the most compact text, and invalid UTF-8 in strings is replaced instead of
// throwing.
std::optional<std::string> EPCloudJson::compactJson(const nlohmann::json& object, const char* key)
{
    const auto* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every model above 1 maps to W63, so 2 and 7 both give "W63".
std::string EPCloudJson::headsetCode(uint64_t headsetModel)
{
    switch (headsetModel) {
    case 0:
        return "W61";
    case 1:
        return "W62";
    default:
        return "W63";
    }
}

// A missing or unknown code maps to 2, the W63 model.
uint64_t EPCloudJson::headsetModel(const std::optional<std::string>& code)
{
    if (code == "W61")
        return 0;
    if (code == "W62")
        return 1;
    return 2;
}
