/*
 * Encodes a sign-in's account record as JSON and decodes it strictly: each of the eight members
 * must be present, non-null and of its JSON type, or decode throws std::runtime_error naming the
 * member. The three helpers in the anonymous namespace do those lookups and checks. encode and
 * decode use the same member names, with registered stored under "register". reflectedFields gives
 * the description view, which leaves out both tokens.
 */
#include "foundation/account/UserAccountItem.h"

#include "foundation/LenientDecoding.h"

#include <stdexcept>

namespace {

const nlohmann::json& required(const nlohmann::json& json, const char* key)
{
    auto it = json.find(key);
    // A member set to JSON null counts as missing, so it gets the same message as an absent key.
    if (it == json.end() || it->is_null())
        throw std::runtime_error(std::string("missing member \"") + key + "\"");
    return *it;
}

std::string requiredString(const nlohmann::json& json, const char* key)
{
    const auto& value = required(json, key);
    if (!value.is_string())
        throw std::runtime_error(std::string("member \"") + key + "\" is not a string");
    return value.get<std::string>();
}

int64_t requiredInt(const nlohmann::json& json, const char* key)
{
    // lenient::wholeInt64 decides which JSON values pass as whole 64-bit integers; an empty result
    // throws.
    auto value = lenient::wholeInt64(required(json, key));
    if (!value)
        throw std::runtime_error(std::string("member \"") + key + "\" is not a 64-bit integer");
    return *value;
}

} // namespace

// Compares all eight members, the tokens included, so two records that differ only in a token are
// unequal.
bool operator==(const UserAccountItem& a, const UserAccountItem& b)
{
    return a.userid == b.userid && a.registered == b.registered && a.refreshtoken_expire == b.refreshtoken_expire &&
           a.logintype == b.logintype && a.userinfo == b.userinfo && a.token_expire == b.token_expire &&
           a.token == b.token && a.refreshtoken == b.refreshtoken;
}

nlohmann::json UserAccountItem::encode() const
{
    return {
        {"userid", userid},
        {"register", registered},
        {"refreshtoken_expire", refreshtoken_expire},
        {"logintype", logintype},
        {"userinfo", userinfo.encode()},
        {"token_expire", token_expire},
        {"token", token},
        {"refreshtoken", refreshtoken},
    };
}

UserAccountItem UserAccountItem::decode(const nlohmann::json& json)
{
    // Checked before any lookup: an array or a string fails here rather than with a missing-member
    // message.
    if (!json.is_object())
        throw std::runtime_error("the account document is not a JSON object");
    UserAccountItem item;
    item.userid = requiredString(json, "userid");
    const auto& registered = required(json, "register");
    if (!registered.is_boolean())
        throw std::runtime_error("member \"register\" is not a boolean");
    item.registered = registered.get<bool>();
    item.refreshtoken_expire = requiredInt(json, "refreshtoken_expire");
    item.logintype = requiredString(json, "logintype");
    // An empty result from decodeStrict is reported as "not an object".
    auto info = UserInfoItem::decodeStrict(required(json, "userinfo"));
    if (!info)
        throw std::runtime_error("member \"userinfo\" is not an object");
    item.userinfo = std::move(*info);
    item.token_expire = requiredInt(json, "token_expire");
    item.token = requiredString(json, "token");
    item.refreshtoken = requiredString(json, "refreshtoken");
    return item;
}

std::vector<ReflectedField> UserAccountItem::reflectedFields() const
{
    // token and refreshtoken are deliberately absent.
    return {
        {"userid", ReflectedValue::makeText(userid)},
        {"register", ReflectedValue::makeBool(registered)},
        {"refreshtoken_expire", ReflectedValue::makeInt(refreshtoken_expire)},
        {"logintype", ReflectedValue::makeText(logintype)},
        {"userinfo", userinfo.asReflectedValue()},
        {"token_expire", ReflectedValue::makeInt(token_expire)},
    };
}
