/*
 * Reads the answer envelope's members in the forms the API sends them. Member names come from
 * rawValue(), and error_code and desc are taken as strings or as whole numbers turned into decimal
 * text, so 42 and 42.0 both give "42".
 */
#include "network/ModelFactory.h"

#include <cmath>

namespace {

std::optional<std::string> integerText(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Only whole floats within the long long range convert; 3.5, infinity or 1e20 give none.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
            return std::to_string(static_cast<long long>(number));
    }
    return std::nullopt;
}

std::optional<std::string> stringOrInteger(const nlohmann::json& envelope, ModelCodingKey key)
{
    const auto it = envelope.find(rawValue(key));
    if (it == envelope.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    // Booleans, objects, arrays and null give none.
    return integerText(*it);
}

} // namespace

const char* rawValue(ModelCodingKey key)
{
    switch (key) {
    case ModelCodingKey::errorCode:
        return "error_code";
    case ModelCodingKey::message:
        return "desc";
    case ModelCodingKey::results:
        return "result";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::optional<ModelCodingKey> modelCodingKeyFromString(std::string_view text)
{
    // Matching is exact and case-sensitive, so "Desc" gives none.
    for (auto key : {ModelCodingKey::errorCode, ModelCodingKey::message, ModelCodingKey::results}) {
        if (text == rawValue(key))
            return key;
    }
    return std::nullopt;
}

namespace envelopedetail {

std::string decodeErrorCode(const nlohmann::json& envelope)
{
    return stringOrInteger(envelope, ModelCodingKey::errorCode).value_or("unkown");
}

std::optional<std::string> decodeMessage(const nlohmann::json& envelope)
{
    return stringOrInteger(envelope, ModelCodingKey::message);
}

std::string describeDecodingError(const std::exception& error)
{
    // A parse error's text quotes the bytes it stopped at, which may be part of a
    // secret; say only where it stopped.
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
        return "JSON parse error " + std::to_string(parse->id) + " at byte " + std::to_string(parse->byte);
    // Other failures, such as a type error, keep their own text.
    return error.what();
}

} // namespace envelopedetail
