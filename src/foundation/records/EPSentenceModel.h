#pragma once

#include "foundation/records/DatabaseColumn.h"
#include "foundation/records/TextColumn.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Channel codes of a sentence (column source).
enum EPSentenceSource : uint64_t {
    EPSentenceSourceCallMic = 1,
    EPSentenceSourceCallSpeaker = 2,
    EPSentenceSourceMediaSpeaker = 5,
    EPSentenceSourceMediaMic = 8,
};

// One transcript sentence of a record: a row of "t_call_sentence".
class EPSentenceModel {
public:
    static constexpr const char* kTableName = "t_call_sentence";

    // A new sentence: a fresh id and empty content.
    EPSentenceModel();
    // A row read back from the table keeps the id it was stored with.
    struct NoId {};
    explicit EPSentenceModel(NoId) {}

    // Persisted columns. Their order in the table is that of columns(); here the flags
    // come last, so that no padding sits between the 8-byte fields (a transcript builds
    // thousands of these).
    TextColumn sentenceId;
    TextColumn recordId;
    TextColumn content;
    uint64_t source = 0;
    uint64_t createTime = 0;
    uint64_t lastEditTime = 0;
    uint64_t audioStartOffset = 0;
    uint64_t audioEndOffset = 0;
    uint64_t engineType = 0;
    TextColumn sid;
    uint64_t roleId = 0;
    TextColumn roleName;
    TextColumn language;
    TextColumn quorResult;
    uint64_t state = 0;
    uint64_t paragraphIndex = 0;
    TextColumn wp;
    uint64_t translateState = 0;
    TextColumn translatedContent;
    TextColumn featureId;
    TextColumn tags;
    bool isFinal = false;
    bool isContentEdit = false;
    bool isSummary = false;
    bool isBody = false;
    bool networkUnStable = false;

    // Kept in memory only.
    bool transFinish = false;
    bool isSelected = false;
    uint64_t final_seg_id = 0;
    int64_t selectedIndex = 0;
    bool shouldProcessHighlighted = false;
    bool shouldHighlighted = false;
    bool shouldMergeContentWithPrevSentence = false;
    bool isTagged = false;
    int32_t loc = 0;
    std::optional<std::string> speakerName;
    std::vector<std::string> originalsSentenceStringArray;
    std::vector<std::string> translatedSentenceStringArray;
    std::vector<std::shared_ptr<EPSentenceModel>> originalsSentenceModelArray;
    std::optional<std::string> rawContent;

    // The 26 columns of "t_call_sentence" in table order.
    static const std::vector<DatabaseColumn<EPSentenceModel>>& columns();

    // "speaker" for the far-end codes 2 and 5, "mic" for 1 and 8, else "".
    std::string getSourceString() const;
    // The speaker label of the detail screen: "我", the role name or "对方", or "".
    std::string getName() const;
    // The content, or the merged sentences' contents each ended by a line feed.
    std::string getCurContent() const;

    // The sentence object of a record upload; marks that end at 0 are sent ending at the
    // content's length in UTF-16 units.
    nlohmann::json sentenceInfoForUpload() const;
    // A final sentence from a cloud sentence object; the channel code depends on the
    // record's type. None when the object has no "sentence_id" text.
    static std::shared_ptr<EPSentenceModel> sentenceFromJson(const nlohmann::json& object, uint64_t recordType);

    bool isEqual(const EPSentenceModel& other) const;
    uint64_t hash() const;
    std::shared_ptr<EPSentenceModel> copy() const;
    std::string description() const;
};

using EPSentenceModelPtr = std::shared_ptr<EPSentenceModel>;
