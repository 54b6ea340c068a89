#pragma once

#include "foundation/ReflectedStringConvertible.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// One record category as the business API sends it. The same member names serve in the
// server's JSON and in the stored list.
class EPRecordCategoryModel : public ReflectedStringConvertible {
public:
    struct CategoryCodingKey {
        static constexpr const char* cid = "category_id";
        static constexpr const char* cName = "category_name";
        static constexpr const char* createTime = "create_time";
        static constexpr const char* recordCount = "category_count";
    };

    std::string cName;
    int64_t recordCount = 0;
    std::string cid;
    int64_t createTime = 0;

    friend bool operator==(const EPRecordCategoryModel& a, const EPRecordCategoryModel& b);

    nlohmann::json encode() const;
    // Throws when "category_name" is no string or "category_count" no whole number.
    static EPRecordCategoryModel decode(const nlohmann::json& json);
    static std::optional<EPRecordCategoryModel> decodeStrict(const nlohmann::json& json);

    std::string reflectedTypeName() const override { return "EPRecordCategoryModel"; }
    std::vector<ReflectedField> reflectedFields() const override;
};
