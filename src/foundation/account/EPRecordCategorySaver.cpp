/*
 * Stores the category list as {"categoryList": [...]}, encoding and decoding each element through
 * EPRecordCategoryModel.
 */
#include "foundation/account/EPRecordCategorySaver.h"

#include <stdexcept>

nlohmann::json EPRecordCategorySaver::encode() const
{
    auto list = nlohmann::json::array();
    for (const auto& category : categoryList)
        list.push_back(category.encode());
    return {{"categoryList", std::move(list)}};
}

EPRecordCategorySaver EPRecordCategorySaver::decode(const nlohmann::json& json)
{
    if (!json.is_object())
        throw std::runtime_error("the category document is not a JSON object");
    auto list = json.find("categoryList");
    if (list == json.end() || !list->is_array())
        throw std::runtime_error("the category document has no \"categoryList\" array");
    EPRecordCategorySaver saver;
    for (const auto& element : *list)
        saver.categoryList.push_back(EPRecordCategoryModel::decode(element));
    return saver;
}
