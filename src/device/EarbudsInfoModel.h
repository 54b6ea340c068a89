#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The business API's answer about one pair of earbuds: serial numbers, addresses and
// the model code.
struct EarbudsInfoModel {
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
    // One line: the type name and every field, sorted by label, texts in quotes.
    std::string description() const;

    bool operator==(const EarbudsInfoModel&) const = default;
};
