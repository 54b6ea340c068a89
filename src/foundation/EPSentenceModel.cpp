/*
 * Describes one transcript sentence, maps its fields to the sentence table and derives its display
 * side, speaker name and shown text. Identity for equality and hashing is the sentenceId, which
 * each new sentence receives at construction.
 */
#include "foundation/EPSentenceModel.h"

#include "foundation/EPTimestamp.h"

#include <functional>

// Each instance gets a fresh unique id, and content starts as empty text rather than none.
EPSentenceModel::EPSentenceModel()
    : sentenceId(EPTimestamp::uniqueIdString())
    , content(std::string())
{
}

// Built once on first call and shared; only sentenceId has the fourth value set.
const std::vector<DatabaseColumn<EPSentenceModel>>& EPSentenceModel::columns()
{
    using M = EPSentenceModel;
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
    // Call and media sources map to the same two side labels; any other source gives empty text.
    if (source == EPSentenceSourceCallSpeaker || source == EPSentenceSourceMediaSpeaker)
        return "speaker";
    if (source == EPSentenceSourceCallMic || source == EPSentenceSourceMediaMic)
        return "mic";
    return "";
}

// Only call sentences get a name; a speaker-side call sentence uses roleName when it is set and
// non-empty, otherwise a fixed label.
std::string EPSentenceModel::getName() const
{
    if (source == EPSentenceSourceCallMic)
        return "我";
    if (source == EPSentenceSourceCallSpeaker)
        return roleName && !roleName->empty() ? *roleName : "对方";
    return "";
}

std::string EPSentenceModel::getCurContent() const
{
    // When merged sentences are present, this sentence's own content is not used.
    if (originalsSentenceModelArray.empty())
        return content.value_or("");
    std::string text;
    // Each merged entry is followed by a newline, including the last, so ["a","b"] gives "a\nb\n";
    // a null entry adds only the newline.
    for (const auto& merged : originalsSentenceModelArray) {
        if (merged)
            text += merged->content.value_or("");
        text += "\n";
    }
    return text;
}

bool EPSentenceModel::isEqual(const EPSentenceModel& other) const
{
    if (this == &other)
        return true;
    // Sentences without an id are equal only to themselves.
    return sentenceId.has_value() && other.sentenceId.has_value() && *sentenceId == *other.sentenceId;
}

uint64_t EPSentenceModel::hash() const
{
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
