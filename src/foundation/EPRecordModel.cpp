/*
 * Builds and describes call, media and mic record models, maps their fields to the record table,
 * and derives paths, role edits and wait estimates from stored values. The factories start from
 * makeWithTimestamp and then set the paths of their record type, which the absolute path helpers
 * later prefix with the home directory. editEntity is kept as JSON text: editedRoles parses it on
 * each read and addEditedRoleId writes it back, so callers never hold a parsed copy. Missing
 * optional text prints as "(null)" in paths and descriptions.
 */
#include "foundation/EPRecordModel.h"

#include "base/Environment.h"
#include "foundation/EPTimestamp.h"
#include "foundation/Localization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Shared by paths and descriptions, so a missing path yields home + "/(null)" rather than an empty
// segment.
std::string text(const std::optional<std::string>& value)
{
    return value.value_or("(null)");
}

nlohmann::json editedRoles(const std::optional<std::string>& editEntity)
{
    if (!editEntity)
        return nlohmann::json::array();
    // Parsing with exceptions off returns a discarded value on bad text, which, like a valid
    // non-array such as an object, falls back to an empty array.
    auto parsed = nlohmann::json::parse(*editEntity, nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

// Seconds are whole (durationMs / 1000), so any duration under 1000 ms counts as zero minutes and
// gives 2. Every result is at least 2, so the callers' "> 0" cache test always stores it.
int32_t estimateMinutes(uint64_t durationMs, double step)
{
    const float minutes = static_cast<float>(static_cast<double>(static_cast<float>(durationMs / 1000)) / 60.0);
    if (minutes <= 5.0)
        return 2;
    // Example: 1,230,000 ms is 1230 s, or 20.5 minutes; with step 5 the quotient 3.1 rounds up to
    // 4 and the result is 6, and with step 10 the quotient 1.05 rounds up to 2 and the result is
    // 4.
    const float quotient = static_cast<float>((static_cast<double>(minutes) - step) / step);
    return static_cast<int32_t>(std::ceil(quotient) + 2);
}

} // namespace

const std::vector<DatabaseColumn<EPRecordModel>>& EPRecordModel::columns()
{
    using M = EPRecordModel;
    // Built once on first call and shared. Where a third value is given it is a default, with text
    // defaults carrying their own quotes (''), ('normal'); only recordId has the fourth value set.
    static const std::vector<DatabaseColumn<M>> list = {
        {"recordId", &M::recordId, nullptr, true},
        {"title", &M::title},
        {"subtitle", &M::subtitle},
        {"createTime", &M::createTime},
        {"micAudioPath", &M::micAudioPath},
        {"speakerAudioPath", &M::speakerAudioPath},
        {"duration", &M::duration},
        {"location", &M::location},
        {"phoneNumber", &M::phoneNumber},
        {"contactName", &M::contactName},
        {"noneRecognize", &M::noneRecognize},
        {"callType", &M::callType},
        {"userId", &M::userId},
        {"language", &M::language},
        {"isNewRecord", &M::isNewRecord},
        {"roleNum", &M::roleNum},
        {"hasRoleSeparation", &M::hasRoleSeparation},
        {"editEntity", &M::editEntity},
        {"isTitleEdit", &M::isTitleEdit},
        {"hasBeenReRecState", &M::hasBeenReRecState},
        {"backgroundRecState", &M::backgroundRecState},
        {"recordType", &M::recordType},
        {"speakerOrderId", &M::speakerOrderId},
        {"micOrderId", &M::micOrderId},
        {"oss_id", &M::oss_id},
        {"oss_path", &M::oss_path},
        {"lastUpdateTime", &M::lastUpdateTime},
        {"cloudLastUpdateTime", &M::cloudLastUpdateTime},
        {"orginType", &M::orginType, "0"},
        {"commitState", &M::commitState, "0"},
        {"fetchState", &M::fetchState, "0"},
        {"cloud_id", &M::cloud_id},
        {"fileSize", &M::fileSize},
        {"audioDownloadURL", &M::audioDownloadURL},
        {"cloudOperateProgress", &M::cloudOperateProgress},
        {"headsetModel", &M::headsetModel, "0"},
        {"shouldAutoApplyRoleSplitResult", &M::shouldAutoApplyRoleSplitResult},
        {"offlineRecBase", &M::offlineRecBase},
        {"textContentNeedBackuped", &M::textContentNeedBackuped},
        {"categoryId", &M::categoryId, "''"},
        {"quorDomain", &M::quorDomain, "'normal'"},
        {"tagEntity", &M::tagEntity},
        {"frequencyEntity", &M::frequencyEntity},
        {"cloud_transfer_count", &M::cloud_transfer_count, "0"},
    };
    return list;
}

// recordId and createTime come from a single uniqueTimestamp call, so the id is the decimal text
// of createTime. The optional contact fields are reset to none instead of empty text.
std::shared_ptr<EPRecordModel> EPRecordModel::makeWithTimestamp(uint64_t recordTypeValue)
{
    auto model = std::make_shared<EPRecordModel>();
    const uint64_t t = EPTimestamp::uniqueTimestamp();
    model->recordId = std::to_string(t);
    model->createTime = t;
    model->location = Localization::localized("未知");
    model->duration = 0;
    model->isNewRecord = true;
    model->contactName.reset();
    model->phoneNumber.reset();
    model->noneRecognize = false;
    model->backgroundRecState = 10;
    model->recordType = recordTypeValue;
    return model;
}

std::shared_ptr<EPRecordModel> EPRecordModel::defaultCallRecordModel()
{
    auto model = makeWithTimestamp(EPRecordTypeCall);
    // Stored paths stay relative to the home directory; absoluteMicAudioPath and
    // absoluteOtherAudioPath add it. For recordId "123" the call files are "<folder>/123_mic.wav"
    // and "<folder>/123_speaker.wav".
    model->micAudioPath = std::string(kCallAudioFolder) + "/" + *model->recordId + "_mic.wav";
    model->speakerAudioPath = std::string(kCallAudioFolder) + "/" + *model->recordId + "_speaker.wav";
    model->title = "未知号码";
    model->editEntity = defaultEditEntityString();
    return model;
}

std::shared_ptr<EPRecordModel> EPRecordModel::defaultA2DPRecordModel()
{
    auto model = makeWithTimestamp(EPRecordTypeMedia);
    // Media records store only a speaker-side file, so validAudioPath picks absoluteOtherAudioPath
    // for them.
    model->speakerAudioPath = std::string(kA2DPAudioFolder) + "/" + *model->recordId + ".wav";
    model->assistantTanslateEnable = true;
    return model;
}

std::shared_ptr<EPRecordModel> EPRecordModel::defaultMicRecordModel()
{
    auto model = makeWithTimestamp(EPRecordTypeMic);
    model->micAudioPath = std::string(kMicAudioFolder) + "/" + *model->recordId + ".wav";
    return model;
}

std::string EPRecordModel::defaultEditEntityString()
{
    return "[]";
}

std::string EPRecordModel::absoluteMicAudioPath() const
{
    return base::Environment::homeDirectory() + "/" + text(micAudioPath);
}

std::string EPRecordModel::absoluteOtherAudioPath() const
{
    return base::Environment::homeDirectory() + "/" + text(speakerAudioPath);
}

std::string EPRecordModel::validAudioPath() const
{
    // Mic records use the mic file; call and media records both use the speaker file.
    return recordType == EPRecordTypeMic ? absoluteMicAudioPath() : absoluteOtherAudioPath();
}

bool EPRecordModel::isSampleRecord() const
{
    return recordId == kSampleRecordId;
}

bool EPRecordModel::locationUnValid() const
{
    // Compares against the raw stored text, so only these two exact values count, not other
    // localized forms.
    return location == "未知" || location == "Unknown";
}

bool EPRecordModel::editedRoleIdArrayContainsRole(uint64_t roleId) const
{
    if (!editEntity)
        return false;
    // A JSON number may arrive as unsigned, signed or float; each form is checked, negative values
    // never match, and a float is truncated, so 2.7 matches role 2.
    for (const auto& element : editedRoles(editEntity)) {
        if (element.is_number_unsigned() && element.get<uint64_t>() == roleId)
            return true;
        if (element.is_number_integer() && element.get<int64_t>() >= 0 && static_cast<uint64_t>(element.get<int64_t>()) == roleId)
            return true;
        if (element.is_number_float() && element.get<double>() >= 0 && static_cast<uint64_t>(element.get<double>()) == roleId)
            return true;
    }
    return false;
}

void EPRecordModel::addEditedRoleId(uint64_t roleId)
{
    // Appends without a duplicate check; "[1,2]" plus 3 becomes "[1,2,3]". A missing or unparsable
    // editEntity is replaced by an array holding only the new id.
    auto roles = editedRoles(editEntity);
    roles.push_back(roleId);
    editEntity = roles.dump();
}

void EPRecordModel::addNewLanguage(const std::string& code)
{
    // Empty codes and codes already present are ignored, so the list keeps first-seen order
    // without repeats.
    if (code.empty() || std::find(contentlanguages.begin(), contentlanguages.end(), code) != contentlanguages.end())
        return;
    contentlanguages.push_back(code);
}

std::optional<std::string> EPRecordModel::displaySpeakerName() const
{
    return contactName;
}

int32_t EPRecordModel::estimateRoleSplitDuration()
{
    // Once set, the cached value is returned without looking at duration again, so the estimate
    // reflects the duration at the first call.
    if (estimateRoleSplitDurationCache > 0)
        return estimateRoleSplitDurationCache;
    estimateRoleSplitDurationCache = estimateMinutes(duration, 5.0);
    return estimateRoleSplitDurationCache;
}

int32_t EPRecordModel::estimateRecognizeDuration()
{
    if (estimateRecognizeDurationCache > 0)
        return estimateRecognizeDurationCache;
    estimateRecognizeDurationCache = estimateMinutes(duration, 10.0);
    return estimateRecognizeDurationCache;
}

bool EPRecordModel::isEqual(const EPRecordModel& other) const
{
    if (this == &other)
        return true;
    // Two records with no recordId are equal only when they are the same object, which keeps this
    // in step with hash returning 0 for them.
    return recordId.has_value() && other.recordId.has_value() && *recordId == *other.recordId;
}

uint64_t EPRecordModel::hash() const
{
    return recordId ? std::hash<std::string>{}(*recordId) : 0;
}

std::shared_ptr<EPRecordModel> EPRecordModel::copy() const
{
    return std::make_shared<EPRecordModel>(*this);
}

std::string EPRecordModel::description() const
{
    return "rid :" + text(recordId) + " title: " + text(title) + " subtitle: " + text(subtitle) +
           " language:" + text(language);
}

std::string EPRecordModel::debugDescriptionOfRecognize() const
{
    return "- recordId: " + text(recordId) + ", cloudId: " + text(cloud_id) + ", roleNum: " + std::to_string(roleNum) +
           ", shouldAutoApplyRoleSplitResult: " + (shouldAutoApplyRoleSplitResult ? "YES" : "NO") +
           ", language: " + text(language) + ", domain: " + text(quorDomain);
}
