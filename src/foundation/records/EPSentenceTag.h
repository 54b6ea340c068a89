#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A marked range of a sentence's text. end_index 0 means "to the end of the text".
class EPSentenceTag {
public:
    uint64_t begin_index = 0;
    uint64_t end_index = 0;

    nlohmann::json toJson() const;
    static std::optional<EPSentenceTag> fromJson(const nlohmann::json& object);

    // The "tags" column: compact JSON text of an array of tags.
    static std::string jsonStringOfTags(const std::vector<EPSentenceTag>& tags);
    // Tags read back from the column; text that is not a JSON array gives none.
    static std::vector<EPSentenceTag> tagsFromJsonString(const std::optional<std::string>& text);
    // The mark made while recording: the whole sentence.
    static std::string wholeSentenceTagsString();
};
