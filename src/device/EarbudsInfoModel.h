#pragma once

#include "foundation/ReflectedStringConvertible.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The business API's answer about one pair of earbuds: serial numbers, addresses and
// the model code.
struct EarbudsInfoModel : public ReflectedStringConvertible {
    std::string sn;
    std::string left_mac;
    std::string right_mac;
    std::string left_sn;
    std::string headset_type;
    std::string right_sn;

    // All six members are required and must be strings; throws nlohmann::json::exception
    // otherwise.
    static EarbudsInfoModel decode(const nlohmann::json& value);
    nlohmann::json encode() const;
    std::string reflectedTypeName() const override { return "EarbudsInfoModel"; }
    std::vector<ReflectedField> reflectedFields() const override;

    friend bool operator==(const EarbudsInfoModel& a, const EarbudsInfoModel& b);
};
