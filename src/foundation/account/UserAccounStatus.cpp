/*
 * Maps each UserAccounStatus value to its stored string and back, by position in one table.
 */
#include "foundation/account/UserAccounStatus.h"

#include <array>

namespace {

// Index i holds the string of enum value i, so the order must follow the enum's; at() throws for a
// value outside the four.
constexpr std::array<const char*, 4> kRawValues{
    "defaultValueInBehaviorRelay", "updateAfterLogined", "removeAfterLogout", "initFromLastLoggined"};

} // namespace

std::string UserAccounStatus::rawValue() const
{
    return kRawValues.at(m_value);
}

std::optional<UserAccounStatus> UserAccounStatus::fromRawValue(std::string_view rawValue)
{
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        if (rawValue == kRawValues[i])
            return UserAccounStatus(static_cast<Value>(i));
    }
    return std::nullopt;
}
