/*
 * Reads one member of a JSON object while tolerating the type it was stored as. member() screens
 * out non-objects, missing keys and nulls. wholeInt64() and parseDecimalInt64() turn numbers or
 * decimal text into a signed 64-bit value, and the typed decoders choose among them by the
 * member's JSON type. Every failure ends as std::nullopt.
 */
#include "foundation/LenientDecoding.h"

#include <QUrl>

#include <charconv>
#include <cmath>

namespace lenient {

// The pointer aims into `object`, so it stays usable only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const std::string& key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}


// nlohmann stores a number as signed, unsigned or floating, and each kind is checked against the
// int64 range: 3.0 gives 3, while 3.5 and 1e19 give nothing.
std::optional<int64_t> wholeInt64(const nlohmann::json& value)
{
    // is_number_integer is also true for unsigned numbers, so they are excluded here and
    // range-checked below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; -2^63 is the smallest value that fits.
        if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

// Accepts no spaces, no lone sign and no other characters. "+12" gives 12; "+" and " 12" give
// nothing. "9223372036854775808" fails the range check in from_chars, while "-9223372036854775808"
// fits.
std::optional<int64_t> parseDecimalInt64(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    size_t start = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        start = 1;
    }
    if (start == text.size())
        return std::nullopt;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    // from_chars takes a leading minus but not a plus, and checks the range.
    std::string digits = (negative ? "-" : "") + text.substr(start);
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<bool> decodeLenientBool(const nlohmann::json& object, const std::string& key)
{
    const auto* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number()) {
        if (auto whole = wholeInt64(*value))
            return *whole != 0;
        return std::nullopt;
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (text == "success" || text == "1" || text == "true")
            return true;
        if (text == "fail" || text == "0" || text == "false")
            return false;
    }
    return std::nullopt;
}

// A JSON true is not a number here and gives nothing; "12" and 12.0 both give 12.
std::optional<int64_t> decodeLenientInt(const nlohmann::json& object, const std::string& key)
{
    const auto* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number())
        return wholeInt64(*value);
    if (value->is_string())
        return parseDecimalInt64(value->get_ref<const std::string&>());
    return std::nullopt;
}

// Whole numbers turn into decimal text, so 7.0 gives "7"; fractions and truth values give nothing.
std::optional<std::string> decodeLenientString(const nlohmann::json& object, const std::string& key)
{
    const auto* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_number()) {
        if (auto whole = wholeInt64(*value))
            return std::to_string(*whole);
    }
    return std::nullopt;
}

std::optional<std::string> decodeLenientURL(const nlohmann::json& object, const std::string& key)
{
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // QUrl only validates here; the caller gets the original text back, not QUrl's normalised
    // form.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return text;
}

} // namespace lenient
