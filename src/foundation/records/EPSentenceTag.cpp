/*
 * Turns sentence tags into JSON and back: each tag is an object with "begin_index" and
 * "end_index", and a tag list is stored as one compact JSON array string. On reading back,
 * elements that do not make a valid tag are skipped.
 */
#include "foundation/records/EPSentenceTag.h"

namespace {

// Only non-negative integers give an index, whether stored as signed or unsigned; negatives,
// floats and strings give none.
std::optional<uint64_t> index(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

} // namespace

nlohmann::json EPSentenceTag::toJson() const
{
    return {{"begin_index", begin_index}, {"end_index", end_index}};
}

std::optional<EPSentenceTag> EPSentenceTag::fromJson(const nlohmann::json& object)
{
    if (!object.is_object())
        return std::nullopt;
    EPSentenceTag tag;
    // A missing key leaves the index at 0, but a present, unusable value rejects the whole tag.
    if (auto it = object.find("begin_index"); it != object.end()) {
        auto value = index(*it);
        if (!value)
            return std::nullopt;
        tag.begin_index = *value;
    }
    if (auto it = object.find("end_index"); it != object.end()) {
        auto value = index(*it);
        if (!value)
            return std::nullopt;
        tag.end_index = *value;
    }
    return tag;
}

std::string EPSentenceTag::jsonStringOfTags(const std::vector<EPSentenceTag>& tags)
{
    nlohmann::json array = nlohmann::json::array();
    for (const auto& tag : tags)
        array.push_back(tag.toJson());
    return array.dump();
}

std::vector<EPSentenceTag> EPSentenceTag::tagsFromJsonString(const std::optional<std::string>& text)
{
    std::vector<EPSentenceTag> tags;
    if (!text)
        return tags;
    // With exceptions off, bad text parses to a discarded value, which is not an array, so no tags
    // result.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array())
        return tags;
    for (const auto& element : parsed) {
        if (auto tag = fromJson(element))
            tags.push_back(*tag);
    }
    return tags;
}

std::string EPSentenceTag::wholeSentenceTagsString()
{
    // The default tag (0, 0) dumps as [{"begin_index":0,"end_index":0}]; end 0 reaches the text's
    // end.
    return jsonStringOfTags({EPSentenceTag{}});
}
