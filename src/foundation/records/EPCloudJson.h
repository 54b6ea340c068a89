#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Reading members of the business API's record and sentence objects. A member that is
// missing, null or of another JSON type than expected reads as absent.
class EPCloudJson {
public:
    // A JSON string, unchanged.
    static std::optional<std::string> text(const nlohmann::json& object, const char* key);
    // A JSON number (any fraction dropped) or a string that begins with a decimal
    // integer. Negative values read as absent: every such field is unsigned.
    static std::optional<uint64_t> integer(const nlohmann::json& object, const char* key);
    // A JSON number only.
    static std::optional<uint64_t> unsignedNumber(const nlohmann::json& object, const char* key);
    // A JSON boolean, or a number (non-zero is true).
    static std::optional<bool> flag(const nlohmann::json& object, const char* key);
    // Any value but null, as compact JSON text.
    static std::optional<std::string> compactJson(const nlohmann::json& object, const char* key);

    // The earbuds model codes: 0 "W61", 1 "W62", anything else "W63"; read back, "W61"
    // and "W62" give 0 and 1, anything else (or nothing) 2.
    static std::string headsetCode(uint64_t headsetModel);
    static uint64_t headsetModel(const std::optional<std::string>& code);
};
