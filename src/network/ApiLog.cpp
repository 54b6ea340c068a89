#include "network/ApiLog.h"

#include <array>
#include <mutex>

namespace {

constexpr std::array<std::string_view, 6> kSecretMembers = {
    "token", "refreshtoken", "verifycode", "access_key_secret", "security_token", "gid",
};

constexpr const char* kHidden = "***";

std::mutex& tapMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& tap()
{
    static std::function<void(const std::string&)> function;
    return function;
}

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
            if (isSecret(it.key()))
                it.value() = kHidden;
            else
                redactInPlace(it.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            redactInPlace(element);
    }
}

} // namespace

void ApiLog::write(const std::vector<std::string>& items, std::string_view file, std::string_view function, int line)
{
    kitLog(items, true, file, function, line);
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(tapMutex());
        observer = tap();
    }
    if (observer) {
        std::string message;
        for (const auto& item : items)
            message += item + ' ';
        observer(message);
    }
}

nlohmann::json ApiLog::redacted(const nlohmann::json& value)
{
    nlohmann::json copy = value;
    redactInPlace(copy);
    return copy;
}

std::string ApiLog::redactedText(const nlohmann::json& value)
{
    return redacted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ApiLog::setTapForTesting(std::function<void(const std::string&)> function)
{
    std::lock_guard lock(tapMutex());
    tap() = std::move(function);
}
