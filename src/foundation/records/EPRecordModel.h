#pragma once

#include "foundation/records/DatabaseColumn.h"
#include "foundation/records/TextColumn.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Backup state of a record (column commitState).
enum EPRecordUploadState : uint64_t {
    EPRecordUploadStateNone = 0,
    EPRecordUploadStateQueued = 1,
    EPRecordUploadStateUploading = 2,
    EPRecordUploadStateAudioUploaded = 3,
    EPRecordUploadStateFailed = 4,
    EPRecordUploadStateAudioUploadedSyncCut = 5,
    EPRecordUploadStateSynced = 6,
};

// Download state of a record (column fetchState).
enum EPRecordFetchState : uint64_t {
    EPRecordFetchStateNone = 0,
    EPRecordFetchStateQueued = 1,
    EPRecordFetchStateDownloading = 2,
    EPRecordFetchStateFailed = 3,
    EPRecordFetchStateDownloaded = 4,
};

// Kinds of record (column recordType).
enum EPRecordType : uint64_t {
    EPRecordTypeCall = 0,
    EPRecordTypeMedia = 1,
    EPRecordTypeMic = 3,
};

// One recording: a phone call, a media (A2DP) recording or a microphone recording.
// A row of "t_call_record"; held by reference (std::shared_ptr) like every model.
class EPRecordModel {
public:
    static constexpr const char* kTableName = "t_call_record";
    static constexpr const char* kSampleRecordId = "1594020600000";
    static constexpr const char* kCallAudioFolder = "Documents/CallRecord/Audio";
    static constexpr const char* kA2DPAudioFolder = "Documents/A2DPRecord/Audio";
    static constexpr const char* kMicAudioFolder = "Documents/MicRecord/Audio";

    // Persisted columns. Their order in the table is that of columns(); here the flags
    // come last, so that no padding sits between the 8-byte fields (a record list builds
    // thousands of these).
    TextColumn recordId;
    TextColumn title;
    TextColumn subtitle;
    uint64_t createTime = 0;
    TextColumn micAudioPath;
    TextColumn speakerAudioPath;
    uint64_t duration = 0;
    TextColumn location;
    TextColumn phoneNumber;
    TextColumn contactName;
    uint64_t callType = 0;
    TextColumn userId;
    TextColumn language;
    uint64_t roleNum = 0;
    TextColumn editEntity;
    uint64_t hasBeenReRecState = 0;
    uint64_t backgroundRecState = 0;
    uint64_t recordType = EPRecordTypeCall;
    TextColumn speakerOrderId;
    TextColumn micOrderId;
    TextColumn oss_id;
    TextColumn oss_path;
    uint64_t lastUpdateTime = 0;
    uint64_t cloudLastUpdateTime = 0;
    uint64_t orginType = 0;
    uint64_t commitState = EPRecordUploadStateNone;
    uint64_t fetchState = EPRecordFetchStateNone;
    TextColumn cloud_id;
    uint64_t fileSize = 0;
    TextColumn audioDownloadURL;
    double cloudOperateProgress = 0;
    uint64_t headsetModel = 0;
    uint64_t offlineRecBase = 0;
    TextColumn categoryId;
    TextColumn quorDomain;
    TextColumn tagEntity;
    TextColumn frequencyEntity;
    uint64_t cloud_transfer_count = 0;
    bool noneRecognize = false;
    bool isNewRecord = false;
    bool hasRoleSeparation = false;
    bool isTitleEdit = false;
    bool shouldAutoApplyRoleSplitResult = false;
    bool textContentNeedBackuped = false;

    // Kept in memory only.
    int32_t estimateRoleSplitDurationCache = 0;
    int32_t estimateRecognizeDurationCache = 0;
    std::vector<std::string> contentlanguages;
    uint64_t webContentState = 0;
    uint64_t lauType = 0;
    uint64_t endReason = 0;
    TextColumn networkStateAtBegin;
    TextColumn contentSearchResult;
    TextColumn titleSearchResult;
    TextColumn locationSearchResult;
    double processProgress = 0;
    uint64_t processState = 0;
    bool singleChannelCallRecord = false;
    bool hasInitChannelType = false;
    bool assistantTanslateEnable = false;
    bool uploadCanceled = false;
    bool isHandsOnRecord = false;
    bool isFristTransalte = false;
    bool isTemporaryResult = false;
    bool editingSelected = false;

    // The 44 columns of "t_call_record" in table order.
    static const std::vector<DatabaseColumn<EPRecordModel>>& columns();

    static std::shared_ptr<EPRecordModel> defaultCallRecordModel();
    static std::shared_ptr<EPRecordModel> defaultA2DPRecordModel();
    static std::shared_ptr<EPRecordModel> defaultMicRecordModel();
    static std::string defaultEditEntityString();

    // Where the microphone (or only) channel and the far-end (or only) channel lie: the
    // stored "Documents/..." paths inside the data folder (base::Environment::containerPath).
    std::string absoluteMicAudioPath() const;
    std::string absoluteOtherAudioPath() const;
    std::string validAudioPath() const;

    bool isSampleRecord() const;
    bool locationUnValid() const;
    bool editedRoleIdArrayContainsRole(uint64_t roleId) const;
    void addEditedRoleId(uint64_t roleId);
    void addNewLanguage(const std::string& code);
    std::optional<std::string> displaySpeakerName() const;

    int32_t estimateRoleSplitDuration();
    int32_t estimateRecognizeDuration();

    // Cloud JSON. The upload and sync objects of the business API, and the unsent
    // usage-statistics object.
    nlohmann::json recordInfoForUpload() const;
    nlohmann::json recordInforSync() const;
    nlohmann::json paramForUserStatistics() const;
    // A model from a cloud record object, owned by the current user, with the audio paths
    // of downloaded audio. None (and a log line) when "app_record_id" is missing or could
    // not safely name files (see isSafeRecordId).
    static std::shared_ptr<EPRecordModel> recordModelFromJson(const nlohmann::json& object);
    // Record ids become parts of file names: an id is safe when it is not empty and holds
    // no "/", "\", ".." or NUL.
    static bool isSafeRecordId(const std::string& recordId);

    // Checks that ask the record database or the audio files.
    // A call whose microphone file holds no more than its 44-byte header counts as one
    // channel; the answer is kept for the life of the model.
    bool isSingleChannelRecord();
    bool isMixedLanguageRecord() const;
    bool shouldAutoReplaceContentWithBackgroundRecognize() const;
    void forceCloudRecognize();
    void forceLocalRecognize();

    // Identity goes by recordId; two models without one are equal only to themselves.
    bool isEqual(const EPRecordModel& other) const;
    uint64_t hash() const;
    std::shared_ptr<EPRecordModel> copy() const;
    std::string description() const;
    std::string debugDescriptionOfRecognize() const;

private:
    static std::shared_ptr<EPRecordModel> makeWithTimestamp(uint64_t recordTypeValue);
};

using EPRecordModelPtr = std::shared_ptr<EPRecordModel>;
