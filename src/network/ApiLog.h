#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Envelopes and request bodies carry tokens, verification codes and temporary storage
// credentials: every JSON text the business API client logs goes through redactedText(),
// which keeps the member names and hides their values; phone numbers ("caller") keep only
// their first three and last four digits.
class ApiLog {
public:
    // A copy with the values of secret members replaced, at any depth.
    static nlohmann::json redacted(const nlohmann::json& value);
    // The compact text of redacted(value); invalid UTF-8 is replaced, never thrown on.
    static std::string redactedText(const nlohmann::json& value);
};

