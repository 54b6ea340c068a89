/*
 * The transcript sentence model: one sentence of a record, linked by recordId. Its fields map onto
 * table columns through columns(). It is turned into the cloud sentence object by
 * sentenceInfoForUpload and rebuilt from one by sentenceFromJson. Source values travel as
 * "speaker" or "mic" and are mapped back by record type. Identity, for isEqual and hash, goes by
 * sentenceId alone.
 */
#include "foundation/records/EPSentenceModel.h"

#include "foundation/records/EPCloudJson.h"
#include "foundation/records/EPSentenceTag.h"
#include "foundation/records/EPTimestamp.h"
#include "foundation/log/LogHelper.h"
#include "foundation/Utf16Text.h"

#include <functional>

// A new sentence gets a fresh unique id and present but empty content, so content.value_or never
// falls back for it.
EPSentenceModel::EPSentenceModel()
    : sentenceId(EPTimestamp::uniqueIdString())
    , content(std::string())
{
}

const std::vector<DatabaseColumn<EPSentenceModel>>& EPSentenceModel::columns()
{
    using M = EPSentenceModel;
    // Built once, on the first call, as a function-local static. The list order is the table's
    // column order.
    static const std::vector<DatabaseColumn<M>> list = {
        {"sentenceId", &M::sentenceId, nullptr, true},
        {"recordId", &M::recordId},
        {"content", &M::content},
        {"source", &M::source},
        {"createTime", &M::createTime},
        {"lastEditTime", &M::lastEditTime},
        {"audioStartOffset", &M::audioStartOffset},
        {"audioEndOffset", &M::audioEndOffset},
        {"engineType", &M::engineType},
        {"sid", &M::sid},
        {"isFinal", &M::isFinal},
        {"roleId", &M::roleId},
        {"roleName", &M::roleName},
        {"language", &M::language},
        {"quorResult", &M::quorResult},
        {"state", &M::state},
        {"paragraphIndex", &M::paragraphIndex},
        {"wp", &M::wp},
        {"isContentEdit", &M::isContentEdit},
        {"isSummary", &M::isSummary},
        {"isBody", &M::isBody},
        {"networkUnStable", &M::networkUnStable},
        {"translateState", &M::translateState},
        {"translatedContent", &M::translatedContent},
        {"featureId", &M::featureId},
        {"tags", &M::tags},
    };
    return list;
}

std::string EPSentenceModel::getSourceString() const
{
    // Call and media channels of the same side share one word. Any other source gives an empty
    // string, which sentenceFromJson reads back as a mic source because only "speaker" matches
    // there.
    if (source == EPSentenceSourceCallSpeaker || source == EPSentenceSourceMediaSpeaker)
        return "speaker";
    if (source == EPSentenceSourceCallMic || source == EPSentenceSourceMediaMic)
        return "mic";
    return "";
}

std::string EPSentenceModel::getName() const
{
    // Only call sources get a name; media sources give an empty string.
    if (source == EPSentenceSourceCallMic)
        return "我";
    // An absent or empty roleName falls back to the default far-end label.
    if (source == EPSentenceSourceCallSpeaker)
        return roleName && !roleName->empty() ? *roleName : "对方";
    return "";
}

std::string EPSentenceModel::getCurContent() const
{
    // With merged sentences, each one's content is followed by a newline, including the last. A
    // null entry still adds its newline, so entries "a" and null give "a\n\n".
    if (originalsSentenceModelArray.empty())
        return content.value_or("");
    std::string text;
    for (const auto& merged : originalsSentenceModelArray) {
        if (merged)
            text += merged->content.value_or("");
        text += "\n";
    }
    return text;
}

bool EPSentenceModel::isEqual(const EPSentenceModel& other) const
{
    // An object always equals itself. Two distinct objects without ids are never equal.
    if (this == &other)
        return true;
    return sentenceId.has_value() && other.sentenceId.has_value() && *sentenceId == *other.sentenceId;
}

uint64_t EPSentenceModel::hash() const
{
    // A sentence without an id hashes to 0.
    return sentenceId ? std::hash<std::string>{}(*sentenceId) : 0;
}

std::shared_ptr<EPSentenceModel> EPSentenceModel::copy() const
{
    return std::make_shared<EPSentenceModel>(*this);
}

std::string EPSentenceModel::description() const
{
    return "senId :" + sentenceId.value_or("(null)") + " content: " + content.value_or("(null)") +
           " start: " + std::to_string(audioStartOffset) + "; end: " + std::to_string(audioEndOffset) +
           " language:" + language.value_or("(null)");
}

nlohmann::json EPSentenceModel::sentenceInfoForUpload() const
{
    nlohmann::json object = {
        {"sentence_id", sentenceId.value_or("")},
        {"paragraph_id", paragraphIndex},
        {"start_time", audioStartOffset},
        {"end_time", audioEndOffset},
        {"role_id", roleId},
        {"content", content.value_or("")},
        {"summary", isSummary},
        {"netstat", networkUnStable},
        {"source_language", language.value_or("")},
        {"target_language", "cn"},
        {"translation", translatedContent.value_or("")},
        {"source", getSourceString()},
        {"sid", sid.value_or("")},
        {"role_name", roleName.value_or("")},
    };
    // A tags string that yields no marks adds no mark_list key at all.
    if (tags && !tags->empty()) {
        auto marks = EPSentenceTag::tagsFromJsonString(tags);
        if (!marks.empty()) {
            // A mark made while recording covers the whole sentence and ends at 0; the
            // cloud wants its real end.
            const auto length = static_cast<uint64_t>(Utf16Text::length(content.value_or("")));
            nlohmann::json list = nlohmann::json::array();
            for (auto mark : marks) {
                // The end is counted in UTF-16 units: content "你好" has length 2, so a mark with
                // end_index 0 is sent with end_index 2.
                if (mark.end_index == 0)
                    mark.end_index = length;
                list.push_back(mark.toJson());
            }
            object["mark_list"] = std::move(list);
        }
    }
    return object;
}

std::shared_ptr<EPSentenceModel> EPSentenceModel::sentenceFromJson(const nlohmann::json& object, uint64_t recordType)
{
    auto id = EPCloudJson::text(object, "sentence_id");
    // A missing or empty id gives nullptr, so callers must skip null results.
    if (!id || id->empty()) {
        KITLOG("skipping a cloud sentence without sentence_id");
        return nullptr;
    }
    // NoId skips generating a fresh id, since the cloud's id replaces it on the next line.
    auto sentence = std::make_shared<EPSentenceModel>(NoId{});
    sentence->sentenceId = std::move(id);
    sentence->paragraphIndex = EPCloudJson::integer(object, "paragraph_id").value_or(0);
    sentence->audioStartOffset = EPCloudJson::integer(object, "start_time").value_or(0);
    sentence->audioEndOffset = EPCloudJson::integer(object, "end_time").value_or(0);
    sentence->roleId = EPCloudJson::integer(object, "role_id").value_or(0);
    sentence->content = EPCloudJson::text(object, "content");
    sentence->isSummary = EPCloudJson::flag(object, "summary").value_or(false);
    sentence->networkUnStable = EPCloudJson::flag(object, "netstat").value_or(false);
    sentence->language = EPCloudJson::text(object, "source_language");
    sentence->translatedContent = EPCloudJson::text(object, "translation");
    // An absent "source" compares unequal to "speaker" and so yields a mic source.
    const bool speaker = EPCloudJson::text(object, "source") == "speaker";
    // Only record type 0 (call) gets call sources. Media (1) and microphone (3) records both get
    // media sources.
    if (recordType == 0)
        sentence->source = speaker ? EPSentenceSourceCallSpeaker : EPSentenceSourceCallMic;
    else
        sentence->source = speaker ? EPSentenceSourceMediaSpeaker : EPSentenceSourceMediaMic;
    sentence->sid = EPCloudJson::text(object, "sid");
    sentence->roleName = EPCloudJson::text(object, "role_name");
    sentence->tags = EPCloudJson::compactJson(object, "mark_list");
    // Sentences taken from the cloud are always stored as final.
    sentence->isFinal = true;
    return sentence;
}
