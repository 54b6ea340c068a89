/*
 * Serializes the signed-in user's profile to and from a JSON object with five text members, and
 * describes it for logs with the caller number partly hidden.
 */
#include "foundation/account/UserInfoItem.h"

bool operator==(const UserInfoItem& a, const UserInfoItem& b)
{
    return a.sex == b.sex && a.name == b.name && a.headurl == b.headurl && a.caller == b.caller &&
           a.nickname == b.nickname;
}

nlohmann::json UserInfoItem::encode() const
{
    return {
        {"sex", sex.encode()},
        {"name", name.encode()},
        {"headurl", headurl.encode()},
        {"caller", caller.encode()},
        {"nickname", nickname.encode()},
    };
}

// Only a value that is not an object is rejected. Each member is then read on its own and gives a
// value, so one unusable member never rejects the whole profile.
std::optional<UserInfoItem> UserInfoItem::decodeStrict(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    UserInfoItem item;
    item.sex = decltype(item.sex)::decodeMember(json, "sex");
    item.name = decltype(item.name)::decodeMember(json, "name");
    item.headurl = decltype(item.headurl)::decodeMember(json, "headurl");
    item.caller = decltype(item.caller)::decodeMember(json, "caller");
    item.nickname = decltype(item.nickname)::decodeMember(json, "nickname");
    return item;
}

std::vector<ReflectedField> UserInfoItem::reflectedFields() const
{
    return {
        {"_sex", ReflectedValue::makePlain(sex)},
        {"_name", ReflectedValue::makePlain(name)},
        {"_headurl", ReflectedValue::makePlain(headurl)},
        {"_caller", ReflectedValue::makePlain(maskedPhoneNumber(caller))},
        {"_nickname", ReflectedValue::makePlain(nickname)},
    };
}

// Keeps the first three and last four characters and stars the rest, so the length is unchanged:
// "12345678901" becomes "123****8901", and the seven-character "1234567" becomes "*******".
std::string UserInfoItem::maskedPhoneNumber(const std::string& number)
{
    // Numbers too short to keep seven characters visible are hidden entirely.
    if (number.size() < 8)
        return std::string(number.size(), '*');
    return number.substr(0, 3) + std::string(number.size() - 7, '*') + number.substr(number.size() - 4);
}
