/*
 * Defines the record model: the table of its database columns, factories for new call, media and
 * mic records, JSON built for upload, sync and statistics, and the parser for records from the
 * cloud. New records take their id from a unique timestamp, and the audio paths come from that id
 * and the record's kind. The list of edited roles lives in `editEntity` as JSON array text, read
 * and rewritten here. Several methods call the shared persistence manager, which reads sentences
 * or writes state. Some results (the time estimates and the channel type) are cached on the model
 * after their first computation.
 */
#include "foundation/records/EPRecordModel.h"

#include "base/Environment.h"
#include "foundation/records/EPCloudJson.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPTimestamp.h"
#include "foundation/log/LogHelper.h"
#include "foundation/Localization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// An absent value becomes the literal "(null)". The description texts show it that way, and the
// absolute audio paths below also pass it on as a file name.
std::string text(const std::optional<std::string>& value)
{
    return value.value_or("(null)");
}

// Parsing runs with exceptions turned off. Malformed text or any JSON that is not an array gives
// an empty array, so callers never see a parse error.
nlohmann::json editedRoles(const std::optional<std::string>& editEntity)
{
    if (!editEntity)
        return nlohmann::json::array();
    auto parsed = nlohmann::json::parse(*editEntity, nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

// Seconds come from integer division, then are turned into minutes. Up to five minutes gives 2;
// beyond that it is ceil((minutes - step) / step) + 2. For example, 720000 ms is 12 minutes, which
// gives 4 with step 5 and 3 with step 10. Six minutes with step 10 gives ceil(-0.4) + 2 = 2. The
// result is never below 2.
int32_t estimateMinutes(uint64_t durationMs, double step)
{
    const float minutes = static_cast<float>(static_cast<double>(static_cast<float>(durationMs / 1000)) / 60.0);
    if (minutes <= 5.0)
        return 2;
    const float quotient = static_cast<float>((static_cast<double>(minutes) - step) / step);
    return static_cast<int32_t>(std::ceil(quotient) + 2);
}

} // namespace

// One entry per stored field, in table order. The third element, where present, is a default
// written as SQL literal text (note the quoted strings). Only recordId carries the extra true
// flag. The list is built once, on first use.
const std::vector<DatabaseColumn<EPRecordModel>>& EPRecordModel::columns()
{
    using M = EPRecordModel;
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

// The id and createTime share one unique timestamp, so a new record's id is its creation time as
// decimal text. Contact name and phone number start absent rather than empty.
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

// Both channels are WAV files in the call audio folder, named "<id>_mic.wav" and
// "<id>_speaker.wav". The edit list starts as an empty JSON array.
std::shared_ptr<EPRecordModel> EPRecordModel::defaultCallRecordModel()
{
    auto model = makeWithTimestamp(EPRecordTypeCall);
    model->micAudioPath = std::string(kCallAudioFolder) + "/" + *model->recordId + "_mic.wav";
    model->speakerAudioPath = std::string(kCallAudioFolder) + "/" + *model->recordId + "_speaker.wav";
    model->title = "未知号码";
    model->editEntity = defaultEditEntityString();
    return model;
}

// Media records have only the speaker channel, "<id>.wav", and start with translation enabled.
std::shared_ptr<EPRecordModel> EPRecordModel::defaultA2DPRecordModel()
{
    auto model = makeWithTimestamp(EPRecordTypeMedia);
    model->speakerAudioPath = std::string(kA2DPAudioFolder) + "/" + *model->recordId + ".wav";
    model->assistantTanslateEnable = true;
    return model;
}

// Mic records have only the mic channel, "<id>.wav".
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

// Stored audio paths are relative to the container and are made absolute here.
std::string EPRecordModel::absoluteMicAudioPath() const
{
    return base::Environment::containerPath(text(micAudioPath));
}

std::string EPRecordModel::absoluteOtherAudioPath() const
{
    return base::Environment::containerPath(text(speakerAudioPath));
}

// Mic records play their mic channel; every other kind plays the speaker path.
std::string EPRecordModel::validAudioPath() const
{
    return recordType == EPRecordTypeMic ? absoluteMicAudioPath() : absoluteOtherAudioPath();
}

bool EPRecordModel::isSampleRecord() const
{
    return recordId == kSampleRecordId;
}

bool EPRecordModel::locationUnValid() const
{
    return location == "未知" || location == "Unknown";
}

// Any numeric JSON element can match. Negative numbers never match, and floats are truncated, so
// 2.7 counts as role 2. Elements that are not numbers are skipped.
bool EPRecordModel::editedRoleIdArrayContainsRole(uint64_t roleId) const
{
    if (!editEntity)
        return false;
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

// The id is appended without a duplicate check. If `editEntity` is malformed, it is replaced by an
// array holding only this id.
void EPRecordModel::addEditedRoleId(uint64_t roleId)
{
    auto roles = editedRoles(editEntity);
    roles.push_back(roleId);
    editEntity = roles.dump();
}

// Empty codes and codes already listed are ignored; the first-seen order is kept.
void EPRecordModel::addNewLanguage(const std::string& code)
{
    if (code.empty() || std::find(contentlanguages.begin(), contentlanguages.end(), code) != contentlanguages.end())
        return;
    contentlanguages.push_back(code);
}

std::optional<std::string> EPRecordModel::displaySpeakerName() const
{
    return contactName;
}

// A cached value above zero is returned as it is. Since estimateMinutes never returns less than 2,
// the first result stays fixed even if `duration` changes later.
int32_t EPRecordModel::estimateRoleSplitDuration()
{
    if (estimateRoleSplitDurationCache > 0)
        return estimateRoleSplitDurationCache;
    estimateRoleSplitDurationCache = estimateMinutes(duration, 5.0);
    return estimateRoleSplitDurationCache;
}

// Same scheme as the role-split estimate, with ten-minute steps instead of five.
int32_t EPRecordModel::estimateRecognizeDuration()
{
    if (estimateRecognizeDurationCache > 0)
        return estimateRecognizeDurationCache;
    estimateRecognizeDurationCache = estimateMinutes(duration, 10.0);
    return estimateRecognizeDurationCache;
}

// Two distinct objects are equal only when both have ids and the ids match. Records without an id
// equal only themselves.
bool EPRecordModel::isEqual(const EPRecordModel& other) const
{
    if (this == &other)
        return true;
    return recordId.has_value() && other.recordId.has_value() && *recordId == *other.recordId;
}

// Matches isEqual: equal ids hash alike, and every record without an id hashes to 0.
uint64_t EPRecordModel::hash() const
{
    return recordId ? std::hash<std::string>{}(*recordId) : 0;
}

// Copy-constructs every field, the cached estimates and the channel type included.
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

namespace {

// The domain travels only when it is a special one: the default "normal" goes as "".
std::string businessOf(const std::optional<std::string>& domain)
{
    if (!domain || *domain == "normal")
        return "";
    return *domain;
}

// Size of the file in bytes, 0 when it cannot be opened.
int64_t sizeOfFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return 0;
    // ftell answers -1 on failure; that is clamped to 0.
    int64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::max<int64_t>(0, std::ftell(file));
    std::fclose(file);
    return size;
}

} // namespace

// Absent texts are sent as "". "had_offline" is true only when backgroundRecState is 9, and
// "need_offline" is always false.
nlohmann::json EPRecordModel::recordInfoForUpload() const
{
    return {
        {"app_record_id", recordId.value_or("")},
        {"call_record_time", createTime},
        {"call_record_title", title.value_or("")},
        {"call_record_subtitle", subtitle.value_or("")},
        {"address", location.value_or("")},
        {"mobile", phoneNumber.value_or("")},
        {"contact_name", contactName.value_or("")},
        {"language", language.value_or("")},
        {"headset_model", EPCloudJson::headsetCode(headsetModel)},
        {"call_record_duration", duration},
        {"record_type", recordType},
        {"call_type", callType},
        {"has_role_separation", hasRoleSeparation},
        {"role_size", roleNum},
        {"only_record", noneRecognize},
        {"had_offline", backgroundRecState == 9},
        {"need_offline", false},
        {"category_id", categoryId.value_or("")},
        {"business", businessOf(quorDomain)},
    };
}

// Identifies the record by its cloud id, not the local recordId; that is "" while it has none.
nlohmann::json EPRecordModel::recordInforSync() const
{
    return {
        {"record_id", cloud_id.value_or("")},
        {"update_time", lastUpdateTime},
        {"role_size", roleNum},
    };
}

// Reads the record's sentences through the shared manager, so this runs a database query under the
// manager's lock.
nlohmann::json EPRecordModel::paramForUserStatistics() const
{
    nlohmann::json datalist = nlohmann::json::array();
    for (const auto& sentence :
         EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(recordId.value_or(""))) {
        // Sentences with no text or empty text are left out of the list.
        if (!sentence->content || sentence->content->empty())
            continue;
        // Only the two mic sources count as "mic"; every other source is reported as "speaker".
        const bool mic = sentence->source == EPSentenceSourceCallMic || sentence->source == EPSentenceSourceMediaMic;
        datalist.push_back({{"content", *sentence->content}, {"role", mic ? "mic" : "speaker"}});
    }
    const char* type = recordType == EPRecordTypeMedia ? "subtitle" : recordType == EPRecordTypeMic ? "mic" : "phone";
    nlohmann::json languages = nlohmann::json::array();
    if (!contentlanguages.empty()) {
        for (const auto& code : contentlanguages)
            languages.push_back(code);
    } else {
        languages.push_back(language.value_or(""));
    }
    // The body's duration is whole seconds (65432 ms gives 65), while the record's duration stays
    // in milliseconds. The end time is the moment this payload is built. A launch type of 0 is
    // reported as 1.
    return {
        {"body", {{"datalist", std::move(datalist)}, {"type", type}, {"duration", duration / 1000}}},
        {"log_type", "sonquill_transcribe"},
        {"record",
         {
             {"id", recordId.value_or("")},
             {"type", recordType},
             {"transfer_type", !noneRecognize},
             {"call_type", callType},
             {"begin_time", createTime},
             {"end_time", EPTimestamp::timestamp()},
             {"duration", duration},
             {"orgin", 0},
             {"title", title.value_or("")},
             {"transfer_language", std::move(languages)},
             {"translate", assistantTanslateEnable},
             {"end_reason", endReason},
             {"left_to_right", isHandsOnRecord},
             {"headset_model", EPCloudJson::headsetCode(headsetModel)},
             {"lose", false},
             {"launch_type", lauType == 0 ? 1 : lauType},
             {"business", businessOf(quorDomain)},
             {"flash_record", 0},
             {"double_connect", ""},
         }},
    };
}

// Rejects ids that could step out of a folder when joined into a path: empty ones, any separator,
// "..", anywhere (so "a..b" is refused too), or a NUL byte. The file helper and the cloud parser
// both rely on it.
bool EPRecordModel::isSafeRecordId(const std::string& id)
{
    return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
           id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

// Returns nullptr, with a log line, when the id is missing or cannot name files. Missing numbers
// default to 0 and missing flags to false. The cloud "update_time" goes to cloudLastUpdateTime,
// leaving lastUpdateTime untouched.
std::shared_ptr<EPRecordModel> EPRecordModel::recordModelFromJson(const nlohmann::json& object)
{
    auto id = EPCloudJson::text(object, "app_record_id");
    if (!id) {
        KITLOG("skipping a cloud record without app_record_id");
        return nullptr;
    }
    // The id names the record's audio files and logs.
    if (!isSafeRecordId(*id)) {
        KITLOG("skipping a cloud record whose app_record_id cannot name files, length", id->size());
        return nullptr;
    }
    auto model = std::make_shared<EPRecordModel>();
    model->recordId = id;
    model->location = EPCloudJson::text(object, "address");
    model->createTime = EPCloudJson::integer(object, "create_time").value_or(0);
    model->duration = EPCloudJson::integer(object, "duration").value_or(0);
    model->fileSize = EPCloudJson::integer(object, "file_size").value_or(0);
    model->cloud_id = EPCloudJson::text(object, "record_id");
    model->subtitle = EPCloudJson::text(object, "subtitle");
    model->title = EPCloudJson::text(object, "title");
    model->cloudLastUpdateTime = EPCloudJson::integer(object, "update_time").value_or(0);
    model->callType = EPCloudJson::unsignedNumber(object, "call_type").value_or(0);
    model->recordType = EPCloudJson::unsignedNumber(object, "record_type").value_or(0);
    model->language = EPCloudJson::text(object, "language");
    model->contactName = EPCloudJson::text(object, "contact_name");
    model->phoneNumber = EPCloudJson::text(object, "mobile");
    model->audioDownloadURL = EPCloudJson::text(object, "url");
    model->headsetModel = EPCloudJson::headsetModel(EPCloudJson::text(object, "headset_model"));
    model->hasRoleSeparation = EPCloudJson::flag(object, "has_role_separation").value_or(false);
    model->roleNum = EPCloudJson::integer(object, "role_size").value_or(0);
    model->webContentState = EPCloudJson::integer(object, "state").value_or(0);
    // Otherwise backgroundRecState keeps the model's default rather than being cleared.
    if (EPCloudJson::flag(object, "had_offline").value_or(false))
        model->backgroundRecState = 9;
    model->noneRecognize = EPCloudJson::flag(object, "only_record").value_or(false);
    model->categoryId = EPCloudJson::text(object, "category_id").value_or("");
    auto business = EPCloudJson::text(object, "business");
    // The reverse of businessOf: an empty or absent business is stored as "normal".
    model->quorDomain = business && !business->empty() ? *business : "normal";
    model->tagEntity = EPCloudJson::compactJson(object, "mark_list");
    model->frequencyEntity = EPCloudJson::compactJson(object, "token_list");
    model->cloud_transfer_count = EPCloudJson::integer(object, "transfer_count").value_or(0);
    // A downloaded record is assigned to whoever is signed in now; that is "" while nobody is.
    model->userId = EPPhoneCallPersistenceManager::currentUserId();

    // Downloaded audio is MP3. Call records get both channels; mic records get the mic file. Media
    // records, and any unknown type, get a speaker file in the A2DP folder.
    switch (model->recordType) {
    case EPRecordTypeCall:
        model->micAudioPath = std::string(kCallAudioFolder) + "/" + *id + "_mic.mp3";
        model->speakerAudioPath = std::string(kCallAudioFolder) + "/" + *id + "_speaker.mp3";
        break;
    case EPRecordTypeMic:
        model->micAudioPath = std::string(kMicAudioFolder) + "/" + *id + ".mp3";
        break;
    default:
        model->speakerAudioPath = std::string(kA2DPAudioFolder) + "/" + *id + ".mp3";
        break;
    }
    return model;
}

// Only call records have two channels to check; every other kind counts as single channel.
bool EPRecordModel::isSingleChannelRecord()
{
    if (recordType != EPRecordTypeCall)
        return true;
    if (hasInitChannelType)
        return singleChannelCallRecord;
    // The file size is checked once per model and then cached, so a mic file written later is not
    // noticed. A missing file counts as size 0.
    hasInitChannelType = true;
    singleChannelCallRecord = sizeOfFile(absoluteMicAudioPath()) < 45;
    return singleChannelCallRecord;
}

bool EPRecordModel::isMixedLanguageRecord() const
{
    return EPPhoneCallPersistenceManager::sharedManager().callRecordHasDuolLanguage(recordId.value_or(""));
}

// Edits take precedence over background recognition. Content is not replaced when all of it was
// edited, or when any role appears in the edit list.
bool EPRecordModel::shouldAutoReplaceContentWithBackgroundRecognize() const
{
    if (EPPhoneCallPersistenceManager::sharedManager().callRecordAllContentHasEdited(recordId.value_or("")))
        return false;
    return editedRoles(editEntity).empty();
}

// Sets the model's value to 2 and writes only that state to the record's row.
void EPRecordModel::forceCloudRecognize()
{
    offlineRecBase = 2;
    EPPhoneCallPersistenceManager::sharedManager().updateRecordOfflineRecognizeOnCloudState(*this);
}

// Same as forceCloudRecognize, but stores 1.
void EPRecordModel::forceLocalRecognize()
{
    offlineRecBase = 1;
    EPPhoneCallPersistenceManager::sharedManager().updateRecordOfflineRecognizeOnCloudState(*this);
}
