#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Forgiving reads of one named member of a JSON object. Documents in the user defaults
// were written by several versions of the application and sometimes by hand, so numbers
// may arrive as text and truth values as numbers or words. Each read gives nothing for
// a missing, null or unusable member and never throws.
namespace lenient {

// The member under the key, or none when the value is no object or the member is
// missing or null.
const nlohmann::json* member(const nlohmann::json& object, const std::string& key);

// A JSON number that holds a whole value within the signed 64-bit range.
std::optional<int64_t> wholeInt64(const nlohmann::json& value);

std::optional<bool> decodeLenientBool(const nlohmann::json& object, const std::string& key);
std::optional<int64_t> decodeLenientInt(const nlohmann::json& object, const std::string& key);
std::optional<std::string> decodeLenientString(const nlohmann::json& object, const std::string& key);
// A string that parses as an absolute or relative URL; anything else gives nothing.
std::optional<std::string> decodeLenientURL(const nlohmann::json& object, const std::string& key);

// Parses "[+-]digits" within the signed 64-bit range, nothing else.
std::optional<int64_t> parseDecimalInt64(const std::string& text);

} // namespace lenient
