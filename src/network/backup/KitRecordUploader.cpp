/*
 * Runs a backup queue of stored records, one record at a time, on the main thread.
 * checkUnUploadRecords fills the queue, and startAnyTaskIfNeeds takes the front, reloads it from
 * the store and starts a chain of steps: file check and duration measurement, space grant,
 * object-store credentials, audio preparation, the object PUT, and the record sync. Each step
 * starts the next from its own callback. Every callback is wrapped by whileCurrent, so an answer
 * for a task that has ended, or for an uploader that was destroyed, does nothing. Every path ends
 * in finishTask, which pops the queue and starts the next record.
 */
#include "network/backup/KitRecordUploader.h"

#include "base/MainQueue.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/audio/AudioFileDecoder.h"
#include "foundation/audio/AudioFilePaths.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/APIRequest.h"
#include "network/Endpoint.h"
#include "network/NetworkError.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace {

// These codes are compared as text with the errorCode of networkError. The space-granted code also
// counts as success when a sync answers with it.
constexpr const char* kSpaceGranted = "010221";
constexpr const char* kAlreadyUploaded = "010220";
constexpr const char* kNoSpaceLeft = "010217";

// The shared uploader lives here, so resetForTesting can destroy it and shared() then makes a new
// one.
std::unique_ptr<KitRecordUploader>& instance()
{
    static std::unique_ptr<KitRecordUploader> uploader;
    return uploader;
}

// Returns an empty string for a non-object, a missing key or a value that is not a string.
std::string textAt(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Never negative: -5 gives 0 and 12.7 gives 12, while NaN, strings and missing keys give 0.
uint64_t unsignedAt(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto found = object.find(key);
    if (found == object.end())
        return 0;
    if (found->is_number_unsigned())
        return found->get<uint64_t>();
    if (found->is_number_integer())
        return uint64_t(std::max<int64_t>(0, found->get<int64_t>()));
    if (found->is_number_float()) {
        const double value = found->get<double>();
        return std::isfinite(value) && value > 0 ? uint64_t(value) : 0;
    }
    return 0;
}

// Returns the result member, or an empty object when there is none, so textAt reads empty strings
// from it.
nlohmann::json resultOf(const nlohmann::json& envelope)
{
    return envelope.is_object() && envelope.contains("result") ? envelope["result"] : nlohmann::json::object();
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    // Directories and missing paths both count as absent.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The duration of a recording in whole milliseconds; 0 when it cannot be read. A 16 kHz
// WAV with its header is measured from its length; anything else is decoded.
uint64_t measuredDurationMs(const std::string& path)
{
    double seconds = 0;
    if (AudioFilePaths::hasWavSuffix(path) && EPWAVEHelper::isValidWaveHeaderExsit(path)) {
        seconds = EPWAVEHelper::duraionOfWAVFileAtPath(path);
    } else {
        AudioFileDecoder decoder;
        // Decodes at the recording sample rate in one channel, so sample count divided by rate is
        // seconds. At 16000 Hz, 24000 samples give 1.5 s, which is 1500 ms.
        if (decoder.open(path, 0, int(EPWAVEHelper::kRecordingSampleRate), 1)) {
            uint64_t samples = 0;
            std::vector<float> buffer;
            while (decoder.read(buffer)) {
                samples += buffer.size();
                buffer.clear();
            }
            // Samples left in the buffer by the final, failing read are counted too.
            samples += buffer.size();
            seconds = double(samples) / double(EPWAVEHelper::kRecordingSampleRate);
        }
    }
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return uint64_t(seconds * 1000.0);
}

std::string relativeAudioPath(const EPRecordModel& record)
{
    // Mic records keep their audio in micAudioPath; every other type keeps it in speakerAudioPath.
    const auto& path = record.recordType == EPRecordTypeMic ? record.micAudioPath : record.speakerAudioPath;
    return path.value_or("");
}

} // namespace

template <class F>
auto KitRecordUploader::whileCurrent(const Task& task, F step)
{
    // A weak copy of m_life: once the destructor resets m_life, the wrapper sees it as expired and
    // never touches the destroyed this.
    std::weak_ptr<int> life = m_life;
    return [this, life, task, step](auto&&... arguments) {
        if (life.expired() || !isCurrent(task))
            return;
        step(std::forward<decltype(arguments)>(arguments)...);
    };
}

KitRecordUploader& KitRecordUploader::shared()
{
    auto& uploader = instance();
    // Made lazily on first use, and again after resetForTesting.
    if (!uploader)
        uploader = std::make_unique<KitRecordUploader>();
    return *uploader;
}

void KitRecordUploader::resetForTesting()
{
    instance().reset();
}

KitRecordUploader::KitRecordUploader()
    : m_life(std::make_shared<int>(0))
{
}

KitRecordUploader::~KitRecordUploader()
{
    // Reset first so that continuations already posted find the uploader gone; only then is the
    // pending request disposed.
    m_life.reset();
    m_pendingRequest.dispose();
}

std::vector<std::string> KitRecordUploader::queuedRecordIds() const
{
    std::vector<std::string> ids;
    for (const auto& record : m_taskQueue)
        ids.push_back(record->recordId.value_or(""));
    return ids;
}

void KitRecordUploader::setObjectStoreConfigurationForTesting(ObjectStoreConfiguration configuration)
{
    m_configuration = configuration;
}

void KitRecordUploader::checkUnUploadRecords()
{
    // The queue and the task state are only touched on the main thread. A call from elsewhere
    // posts itself there, guarded by m_life.
    if (!base::MainQueue::isMainThread()) {
        std::weak_ptr<int> life = m_life;
        base::MainQueue::async([this, life] {
            if (!life.expired())
                checkUnUploadRecords();
        });
        return;
    }
    if (!UserAccountManager::shared().appSetting().cloudSetting.wrappedValue.autoBackupEnable.wrappedValue)
        return;

    auto records = EPPhoneCallPersistenceManager::sharedManager().getUploadUnfinishedRecords();
    // The store lists them newest first; backups go in the order the records were made.
    std::reverse(records.begin(), records.end());
    KITLOG("开启自动备份时 查询到未上传记录数量 " + std::to_string(records.size()));
    for (const auto& record : records) {
        // Records already queued, as judged by isEqual, are skipped, so calling this each time the
        // list is shown adds each record only once.
        const bool queued = std::any_of(m_taskQueue.begin(), m_taskQueue.end(),
                                        [&](const EPRecordModelPtr& other) { return other->isEqual(*record); });
        if (queued)
            continue;
        m_taskQueue.push_back(record);
        // The listed record carries only its id and title: only its state is written.
        mark(*record, EPRecordUploadStateQueued);
    }
    startAnyTaskIfNeeds();
}

void KitRecordUploader::startAnyTaskIfNeeds()
{
    // Loops so that records deleted from the store are dropped one after another without
    // recursion.
    while (true) {
        if (m_taskQueue.empty()) {
            KITLOG("Empty Queue.....");
            return;
        }
        if (m_currentTaskModel) {
            KITLOG("已有任务在执行 等待....");
            return;
        }
        // The record is reloaded from the store by id, so the task works on the whole current row.
        // The queue entry stays at the front until finishTask pops it.
        const std::string recordId = m_taskQueue.front()->recordId.value_or("");
        auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(recordId);
        if (!record) {
            // Deleted while it waited: it leaves the queue, and the next record goes on.
            KITLOG("record no longer stored, left out of the backup", recordId);
            m_taskQueue.pop_front();
            tellDelegate(EPRecordUploadStateFailed, recordId);
            continue;
        }
        // Set before mark, so isCurrent holds for every continuation the chain starts.
        m_currentTaskModel = record;
        mark(*record, EPRecordUploadStateUploading);
        fixRecordInformationIfNeeds(record);
        return;
    }
}

void KitRecordUploader::fixRecordInformationIfNeeds(const Task& task)
{
    // An empty stored path fails at once, without touching the file system.
    if (relativeAudioPath(*task).empty()) {
        KITLOG("audio path empty");
        return failTask(task);
    }
    const std::string path = task->validAudioPath();
    // Only a record whose duration is 0 is measured; a stored duration is used as it is.
    const bool needsMeasuring = task->duration == 0;
    // Reading and measuring the file is audio-file work: off the main thread.
    auto measured = whileCurrent(task, [this, task](bool present, uint64_t durationMs, bool measuredNow) {
        if (!present) {
            KITLOG("audio file missing", task->recordId.value_or(""));
            return failTask(task);
        }
        if (measuredNow) {
            // A file that reads as 0 ms is stored at the minimum of 1000 ms, so it passes the
            // check below.
            task->duration = durationMs == 0 ? kMinimumDurationMs : durationMs;
            EPPhoneCallPersistenceManager::sharedManager().updateRecordDuration(*task);
        }
        // Checked on every attempt: a record measured short once stays short.
        if (task->duration < kMinimumDurationMs) {
            KITLOG("时长为" + std::to_string(task->duration) + " 不上传 " + task->title.value_or(""));
            return failTask(task);
        }
        // A record that kept its oss_id from an earlier attempt already has its space, so it goes
        // straight to the file permission.
        if (!task->oss_id.value_or("").empty())
            requestFilePermission(task);
        else
            requestSpace(task);
    });
    EPWAVEHelper::performOnMediaQueue([path, needsMeasuring, measured] {
        const bool present = isRegularFile(path);
        uint64_t durationMs = 0;
        // The WAV header is written before measuring, so a headerless WAV can be measured from its
        // length.
        if (present && needsMeasuring) {
            EPWAVEHelper::writeWaveHeaderIfNeed(path);
            durationMs = measuredDurationMs(path);
        }
        // The result returns to the main thread, where the wrapped callback checks that the task
        // is still current.
        base::MainQueue::async([measured, present, durationMs, needsMeasuring] {
            measured(present, durationMs, needsMeasuring);
        });
    });
}

void KitRecordUploader::requestSpace(const Task& task)
{
    // The space request names the MP3 for this record id.
    nlohmann::json parameters = {
        {"duration", task->duration},
        {"file_name", task->recordId.value_or("") + "_mixed.mp3"},
        {"record_type", task->recordType},
    };
    auto endpoint = Endpoint<nlohmann::json>("POST", "cloudspace/permission/apply", "", std::move(parameters));
    // Held in m_pendingRequest so that finishTask and the destructor can drop the subscription.
    m_pendingRequest = endpoint.fullRequest().subscribe(
        whileCurrent(task, [this, task](const nlohmann::json& envelope) { takeGrantedSpace(task, envelope); }),
        whileCurrent(task, [this, task](base::rx::Error error) {
            const auto failure = networkError(error);
            if (!failure || !failure->json) {
                KITLOG("cloud space request failed", errorMessage(error));
                return failTask(task);
            }
            const std::string& code = failure->errorCode;
            // The API may report a grant as an error with this code; its body is then used like a
            // normal answer.
            if (code == kSpaceGranted)
                return takeGrantedSpace(task, *failure->json);
            // The record is already in the cloud, so it is marked synced with the oss_id from the
            // answer and the task ends without an upload.
            if (code == kAlreadyUploaded) {
                task->orginType = 2;
                task->oss_id = textAt(resultOf(*failure->json), "oss_id");
                mark(*task, EPRecordUploadStateSynced);
                KITLOG("已上传成功");
                return finishTask(task);
            }
            if (code == kNoSpaceLeft)
                KITLOG("空间不足");
            else
                KITLOG("unknown code", code);
            // No space left and unknown codes both end the task as failed; the next queued record
            // still starts.
            failTask(task);
        }));
}

void KitRecordUploader::takeGrantedSpace(const Task& task, const nlohmann::json& envelope)
{
    const nlohmann::json result = resultOf(envelope);
    task->oss_path = textAt(result, "file_path");
    task->oss_id = textAt(result, "oss_id");
    // Saved before the credentials request, so a later attempt can resume with this path and id.
    EPPhoneCallPersistenceManager::sharedManager().saveCloudStorageInfoWithModel(*task);
    requestFilePermission(task);
}

void KitRecordUploader::requestFilePermission(const Task& task)
{
    // The credentials are requested for oss_path; an empty path is still sent.
    m_pendingRequest = ::requestFilePermission(task->oss_path.value_or(""))
                           .subscribe(whileCurrent(task,
                                                   [this, task](const nlohmann::json& credentials) {
                                                       uploadAudio(task, credentials);
                                                   }),
                                      whileCurrent(task, [this, task](base::rx::Error error) {
                                          KITLOG("file permission request failed", errorMessage(error));
                                          failTask(task);
                                      }));
}

void KitRecordUploader::uploadAudio(const Task& task, const nlohmann::json& credentials)
{
    auto prepared = whileCurrent(task, [this, task, credentials](const std::optional<std::string>& path, bool ok) {
        // A failed preparation marks the record failed and still syncs, with upload_state 1.
        if (!ok || !path || path->empty()) {
            KITLOG("audio for upload could not be prepared", task->recordId.value_or(""));
            mark(*task, EPRecordUploadStateFailed);
            return syncUploadInfo(task, 1);
        }
        putObject(task, credentials, *path);
    });
    // Media records are converted from their WAV on the media queue. Other types go through
    // compositAudioForUpload, which is handed prepared.
    if (task->recordType == EPRecordTypeMedia) {
        // A media record is put as its own MP3, beside its WAV.
        const std::string wavPath = task->absoluteOtherAudioPath();
        EPWAVEHelper::performOnMediaQueue([wavPath, prepared] {
            EPWAVEHelper::safeConvertWavToMp3(wavPath);
            const std::string mp3Path = AudioFilePaths::mp3PathForWavPath(wavPath);
            // The MP3 counts as made only if it has more than zero bytes.
            const bool ok = EPWAVEHelper::sizeOfAudioFile(mp3Path) > 0;
            base::MainQueue::async([prepared, mp3Path, ok] { prepared(std::optional<std::string>(mp3Path), ok); });
        });
    } else {
        EPWAVEHelper::compositAudioForUpload(*task, prepared);
    }
}

void KitRecordUploader::putObject(const Task& task, const nlohmann::json& credentials, const std::string& filePath)
{
    // A negative size from sizeOfAudioFile is stored as 0.
    task->fileSize = uint64_t(std::max<int64_t>(0, EPWAVEHelper::sizeOfAudioFile(filePath)));
    EPPhoneCallPersistenceManager::sharedManager().updateFileSizeWithModel(*task);

    ObjectStoreCredentials secrets;
    secrets.accessKeyId = textAt(credentials, "access_key_id");
    secrets.accessKeySecret = textAt(credentials, "access_key_secret");
    secrets.securityToken = textAt(credentials, "security_token");
    // A new client is made for each put and owned by the member, so it outlives this call while
    // the put runs. The next put replaces it.
    m_client = std::make_unique<ObjectStoreClient>(textAt(credentials, "oss_endpoint"), std::move(secrets),
                                                   m_configuration);

    ObjectStoreClient::PutObjectRequest request;
    request.bucketName = textAt(credentials, "oss_bucket");
    // The key is the server's; the client never makes one up.
    request.objectKey = textAt(credentials, "oss_object_key");
    request.uploadingFilePath = filePath;
    // One line per tenth of the file, not one per network write.
    auto loggedTenths = std::make_shared<int64_t>(-1);
    request.uploadProgress = [loggedTenths](int64_t bytesSent, int64_t totalSent, int64_t totalExpected) {
        // For 350 of 1000 bytes, tenths is 3, and nothing more is logged until 400 bytes. The
        // first call always logs, because loggedTenths starts at -1.
        const int64_t tenths = totalExpected > 0 ? totalSent * 10 / totalExpected : 0;
        if (tenths == *loggedTenths)
            return;
        *loggedTenths = tenths;
        KITLOG(std::to_string(bytesSent) + ", " + std::to_string(totalSent) + ", " + std::to_string(totalExpected));
    };
    m_client->putObject(std::move(request),
                        whileCurrent(task, [this, task](const std::optional<ObjectStoreClient::Error>& error) {
                            if (error) {
                                KITLOG("upload object failed, error: " + error->description());
                                mark(*task, EPRecordUploadStateFailed);
                                // A failed PUT is reported to the API with upload_state 1.
                                return syncUploadInfo(task, 1);
                            }
                            KITLOG("upload object success!");
                            mark(*task, EPRecordUploadStateAudioUploaded);
                            syncUploadInfo(task, 0);
                        }));
}

void KitRecordUploader::syncUploadInfo(const Task& task, int failed)
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    // Reloaded so that the sync sends the row as it is stored now, including the file size just
    // written.
    auto fresh = store.fetchRecordById(task->recordId.value_or(""));
    if (!fresh) {
        KITLOG("record no longer stored, backup ends", task->recordId.value_or(""));
        tellDelegate(EPRecordUploadStateFailed, task->recordId.value_or(""));
        return finishTask(task);
    }
    nlohmann::json parameters = nlohmann::json::object();
    // Only a successful upload sends the record information and its sentences; a failed one sends
    // just oss_id and upload_state.
    if (failed == 0) {
        parameters = fresh->recordInfoForUpload();
        parameters["file_size"] = fresh->fileSize;
        nlohmann::json details = nlohmann::json::array();
        for (const auto& sentence : store.fetchAllNormalSetenceByRecordId(*fresh->recordId))
            details.push_back(sentence->sentenceInfoForUpload());
        parameters["call_record_details"] = std::move(details);
    }
    if (!fresh->oss_id.value_or("").empty())
        parameters["oss_id"] = *fresh->oss_id;
    parameters["upload_state"] = failed;

    auto endpoint = Endpoint<nlohmann::json>("POST", "transfer/upload/sync", "", std::move(parameters));
    m_pendingRequest = endpoint.fullRequest().subscribe(
        whileCurrent(task,
                     [this, task, failed](const nlohmann::json& envelope) {
                         // A success answer after a failed upload changes nothing locally, and the
                         // task still ends.
                         if (failed == 0)
                             takeSyncedRecord(task, envelope);
                         finishTask(task);
                     }),
        whileCurrent(task, [this, task, failed](base::rx::Error error) {
            const auto failure = networkError(error);
            if (failed == 0 && failure && failure->json) {
                // The space-granted code is accepted here as a synced answer.
                if (failure->errorCode == kSpaceGranted) {
                    takeSyncedRecord(task, *failure->json);
                } else {
                    KITLOG("record sync refused", failure->errorCode);
                    // A refused sync withdraws the upload, which also clears the oss_id in memory,
                    // and then marks the record failed.
                    cancelUpload(task);
                    mark(*task, EPRecordUploadStateFailed);
                }
            } else {
                // Transport errors, and any error after a failed upload, are only logged; the
                // record keeps the state it had.
                KITLOG("record sync failed", errorMessage(error));
            }
            // Every answer ends the task, whatever it was.
            finishTask(task);
        }));
}

void KitRecordUploader::takeSyncedRecord(const Task& task, const nlohmann::json& envelope)
{
    const nlohmann::json result = resultOf(envelope);
    // Set to 2 here, as requestSpace does for a record that was already uploaded.
    task->orginType = 2;
    task->cloud_id = textAt(result, "record_id");
    // update_time goes into both lastUpdateTime and cloudLastUpdateTime, so the two are equal
    // after a sync.
    task->lastUpdateTime = unsignedAt(result, "update_time");
    task->cloudLastUpdateTime = task->lastUpdateTime;
    mark(*task, EPRecordUploadStateSynced);
}

void KitRecordUploader::cancelUpload(const Task& task)
{
    // The granted space is given back: the next attempt asks for new space.
    EPRecordModel withdrawn;
    // The withdrawn model carries only the failed state, zero progress and offlineRecBase, and is
    // passed to the store for this one id.
    withdrawn.commitState = EPRecordUploadStateFailed;
    withdrawn.cloudOperateProgress = 0.0;
    withdrawn.offlineRecBase = task->offlineRecBase;
    EPPhoneCallPersistenceManager::sharedManager().cancelPenddingUploadRecordsWithRids({task->recordId.value_or("")},
                                                                                    withdrawn);
    nlohmann::json parameters = nlohmann::json::object();
    if (!task->oss_id.value_or("").empty())
        parameters["oss_id"] = *task->oss_id;
    // Sends upload_state 2, where syncUploadInfo sends 0 or 1.
    parameters["upload_state"] = 2;
    // Cleared in memory after the parameters are built.
    task->oss_id.reset();
    // Its answer changes nothing; the request is not cancelled with the task.
    Endpoint<nlohmann::json>("POST", "transfer/upload/sync", "", std::move(parameters))
        .fullRequest()
        .subscribe([](const nlohmann::json&) {}, [](base::rx::Error) {});
}

void KitRecordUploader::failTask(const Task& task)
{
    // The record is marked before finishTask, while the task is still current.
    mark(*task, EPRecordUploadStateFailed);
    finishTask(task);
}

void KitRecordUploader::finishTask(const Task& task)
{
    // Only the running task can end; a second end of the same task, or a stale one, does nothing.
    if (!isCurrent(task))
        return;
    KITLOG("finish Task " + task->title.value_or(""));
    // The front is the entry of the current task, since startAnyTaskIfNeeds only starts the front.
    if (!m_taskQueue.empty())
        m_taskQueue.pop_front();
    m_currentTaskModel.reset();
    // Drops the pending subscription; late answers are also stopped by whileCurrent.
    m_pendingRequest = base::rx::Disposable();
    startAnyTaskIfNeeds();
}

void KitRecordUploader::mark(EPRecordModel& record, uint64_t state)
{
    // Also set in memory, so later steps see the same state as the store.
    record.commitState = state;
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    // Only a synced record has new cloud fields to store; every other state is written
    // alone, so that a partial or stale copy never overwrites the row's cloud id.
    if (state == EPRecordUploadStateSynced)
        store.saveUploadStateWithModel(record);
    else
        store.saveCommitStateWithModel(record);
    tellDelegate(state, record.recordId.value_or(""));
}

void KitRecordUploader::tellDelegate(uint64_t state, const std::string& recordId)
{
    // A delegate that has been destroyed is skipped.
    if (auto delegate = m_delegate.lock())
        delegate->uploadStateChanged(state, recordId);
}
