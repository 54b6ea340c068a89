/*
 * Converts one category to and from JSON. decode requires a name string and a whole-number count,
 * takes the id and creation time leniently with defaults, and decodeStrict turns decode's
 * exceptions into nullopt.
 */
#include "foundation/account/EPRecordCategoryModel.h"

#include "foundation/LenientDecoding.h"

#include <stdexcept>

bool operator==(const EPRecordCategoryModel& a, const EPRecordCategoryModel& b)
{
    return a.cName == b.cName && a.recordCount == b.recordCount && a.cid == b.cid && a.createTime == b.createTime;
}

nlohmann::json EPRecordCategoryModel::encode() const
{
    return {
        {CategoryCodingKey::cName, cName},
        {CategoryCodingKey::recordCount, recordCount},
        {CategoryCodingKey::cid, cid},
        {CategoryCodingKey::createTime, createTime},
    };
}

EPRecordCategoryModel EPRecordCategoryModel::decode(const nlohmann::json& json)
{
    if (!json.is_object())
        throw std::runtime_error("a category is not a JSON object");
    EPRecordCategoryModel model;
    auto name = json.find(CategoryCodingKey::cName);
    if (name == json.end() || !name->is_string())
        throw std::runtime_error("category without a \"category_name\" string");
    model.cName = name->get<std::string>();
    auto count = json.find(CategoryCodingKey::recordCount);
    std::optional<int64_t> countValue;
    // A count that is missing, not a number, or rejected by wholeInt64 leaves countValue empty, so
    // the check below throws.
    if (count != json.end() && count->is_number())
        countValue = lenient::wholeInt64(*count);
    if (!countValue)
        throw std::runtime_error("category without an integer \"category_count\"");
    model.recordCount = *countValue;
    // A missing or unreadable id becomes "" and creation time becomes 0, so only the name and the
    // count can make decode fail.
    model.cid = lenient::decodeLenientString(json, CategoryCodingKey::cid).value_or("");
    model.createTime = lenient::decodeLenientInt(json, CategoryCodingKey::createTime).value_or(0);
    return model;
}

std::optional<EPRecordCategoryModel> EPRecordCategoryModel::decodeStrict(const nlohmann::json& json)
{
    try {
        return decode(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ReflectedField> EPRecordCategoryModel::reflectedFields() const
{
    // The reflected names are the member names, not the JSON keys.
    return {
        {"cName", ReflectedValue::makeText(cName)},
        {"recordCount", ReflectedValue::makeInt(recordCount)},
        {"cid", ReflectedValue::makeText(cid)},
        {"createTime", ReflectedValue::makeInt(createTime)},
    };
}
