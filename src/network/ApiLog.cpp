/*
 * Makes log-ready copies of JSON values by walking every object and array, replacing each listed
 * secret member's value with "***" and masking "caller" strings. The caller's value is never
 * changed: redacted works on a copy, and redactedText writes that copy as compact text.
 */
#include "network/ApiLog.h"

#include "foundation/account/UserInfoItem.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 6> kSecretMembers = {
    "token", "refreshtoken", "verifycode", "access_key_secret", "security_token", "gid",
};

constexpr const char* kHidden = "***";

// The match is exact and case-sensitive, so "Token" or "refreshToken" keeps its value.
bool isSecret(const std::string& member)
{
    for (const auto name : kSecretMembers) {
        if (member == name)
            return true;
    }
    return false;
}

void redactInPlace(nlohmann::json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A secret member is replaced whole, even when it holds an object or array, so nothing
            // inside it is walked or logged.
            if (isSecret(it.key()))
                it.value() = kHidden;
            // The phone number shows only enough to tell accounts apart.
            else if (it.key() == "caller" && it.value().is_string())
                it.value() = UserInfoItem::maskedPhoneNumber(it.value().get<std::string>());
            else
                redactInPlace(it.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            redactInPlace(element);
    }
}

} // namespace

nlohmann::json ApiLog::redacted(const nlohmann::json& value)
{
    nlohmann::json copy = value;
    redactInPlace(copy);
    return copy;
}

std::string ApiLog::redactedText(const nlohmann::json& value)
{
    // The -1 indent gives one line with no spacing, e.g. {"token":"***","a":1}.
    return redacted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
