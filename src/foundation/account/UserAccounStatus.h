#pragma once

#include <optional>
#include <string>
#include <string_view>

// Why the login state changed; it travels with every value of userInfoChangedSubject.
class UserAccounStatus {
public:
    enum Value { defaultValue, loginedSuccess, logout, didLogined };

    constexpr UserAccounStatus(Value value = defaultValue)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    std::string rawValue() const;
    static std::optional<UserAccounStatus> fromRawValue(std::string_view rawValue);

private:
    Value m_value;
};
