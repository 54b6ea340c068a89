#pragma once

#include "foundation/account/EPRecordCategoryModel.h"

#include <nlohmann/json.hpp>

#include <vector>

// The category list as one stored document, "CodableSaver_EPRecordCategorySaver".
class EPRecordCategorySaver {
public:
    static constexpr const char* kTypeName = "EPRecordCategorySaver";

    std::vector<EPRecordCategoryModel> categoryList;

    friend bool operator==(const EPRecordCategorySaver& a, const EPRecordCategorySaver& b)
    {
        return a.categoryList == b.categoryList;
    }

    nlohmann::json encode() const;
    // Throws unless "categoryList" is an array whose every element is a category.
    static EPRecordCategorySaver decode(const nlohmann::json& json);
};
