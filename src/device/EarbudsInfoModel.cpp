/*
 * Converts one earbuds entry of the lookup reply between JSON and the model, lists its fields for
 * reflection, and compares two models. decode needs all six members as strings and throws
 * otherwise; handleLookupResult catches that per entry. encode writes the same six keys, so
 * encoding and then decoding gives back an equal model.
 */
#include "device/EarbudsInfoModel.h"

EarbudsInfoModel EarbudsInfoModel::decode(const nlohmann::json& value)
{
    EarbudsInfoModel model;
    // at() throws for a missing member, get<std::string>() for null and non-strings.
    model.sn = value.at("sn").get<std::string>();
    model.left_mac = value.at("left_mac").get<std::string>();
    model.right_mac = value.at("right_mac").get<std::string>();
    model.left_sn = value.at("left_sn").get<std::string>();
    model.headset_type = value.at("headset_type").get<std::string>();
    model.right_sn = value.at("right_sn").get<std::string>();
    return model;
}

nlohmann::json EarbudsInfoModel::encode() const
{
    // Key names match the ones decode reads, so encode output decodes back unchanged.
    return {{"sn", sn},           {"left_mac", left_mac},         {"right_mac", right_mac},
            {"left_sn", left_sn}, {"headset_type", headset_type}, {"right_sn", right_sn}};
}

std::vector<ReflectedField> EarbudsInfoModel::reflectedFields() const
{
    // Same fields and names as encode, in the same order.
    return {
        {"sn", ReflectedValue::makeText(sn)},
        {"left_mac", ReflectedValue::makeText(left_mac)},
        {"right_mac", ReflectedValue::makeText(right_mac)},
        {"left_sn", ReflectedValue::makeText(left_sn)},
        {"headset_type", ReflectedValue::makeText(headset_type)},
        {"right_sn", ReflectedValue::makeText(right_sn)},
    };
}

bool operator==(const EarbudsInfoModel& a, const EarbudsInfoModel& b)
{
    // Equal only when all six strings match.
    return a.sn == b.sn && a.left_mac == b.left_mac && a.right_mac == b.right_mac && a.left_sn == b.left_sn
        && a.headset_type == b.headset_type && a.right_sn == b.right_sn;
}
