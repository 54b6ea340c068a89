#pragma once

#include "foundation/DefaultCodable.h"
#include "foundation/ReflectedStringConvertible.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The signed-in user's profile. Every field is a text that never fails to decode: an
// integer becomes its decimal text, anything else unusable the empty text.
class UserInfoItem : public ReflectedStringConvertible {
public:
    DefaultCodable<DefaultEmptyStringStrategy> sex;
    DefaultCodable<DefaultEmptyStringStrategy> name;
    DefaultCodable<DefaultEmptyStringStrategy> headurl;
    DefaultCodable<DefaultEmptyStringStrategy> caller;
    DefaultCodable<DefaultEmptyStringStrategy> nickname;

    friend bool operator==(const UserInfoItem& a, const UserInfoItem& b);

    nlohmann::json encode() const;
    static std::optional<UserInfoItem> decodeStrict(const nlohmann::json& json);

    // Descriptions end up in log lines, so the phone number shows only its first three
    // and last four digits there.
    std::string reflectedTypeName() const override { return "UserInfoItem"; }
    std::vector<ReflectedField> reflectedFields() const override;

    static std::string maskedPhoneNumber(const std::string& number);
};
