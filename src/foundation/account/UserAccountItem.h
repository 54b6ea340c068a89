#pragma once

#include "foundation/ReflectedStringConvertible.h"
#include "foundation/account/UserInfoItem.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// What a sign-in returned. Decoding wants all eight members with their JSON types; the
// tokens never appear in a description.
class UserAccountItem : public ReflectedStringConvertible {
public:
    static constexpr const char* kTypeName = "UserAccountItem";

    std::string userid;
    bool registered = false; // JSON member "register"
    int64_t refreshtoken_expire = 0;
    std::string logintype;
    UserInfoItem userinfo;
    int64_t token_expire = 0;
    std::string token;
    std::string refreshtoken;

    friend bool operator==(const UserAccountItem& a, const UserAccountItem& b);

    nlohmann::json encode() const;
    // Throws when a member is missing or of another JSON type.
    static UserAccountItem decode(const nlohmann::json& json);

    std::string reflectedTypeName() const override { return "UserAccountItem"; }
    std::vector<ReflectedField> reflectedFields() const override;
};
