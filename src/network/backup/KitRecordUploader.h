#pragma once

#include "base/rx/Disposable.h"
#include "foundation/records/EPRecordModel.h"
#include "network/backup/KitRecordUploaderDelegate.h"
#include "network/objectstore/ObjectStoreClient.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// Backs the signed-in user's local records up to the cloud, one at a time, while
// automatic backup is on. For each record: cloud space from the business API (which names
// the object path), temporary object-store credentials for that path, the record's audio
// as one MP3 (both channels mixed, except for media records), a signed PUT into the object
// store, then the record and its sentences to the business API. Progress is the record's
// commit state in the store, told to the delegate.
//
// Everything runs on the main thread; the MP3 work, the duration measurement and the
// file hash run on worker queues and come back there. Every step that fails marks the
// record failed and ends its task, and the next queued record starts.
class KitRecordUploader {
public:
    static KitRecordUploader& shared();
    // Drops the shared instance: its running task is abandoned, nothing of it calls back.
    static void resetForTesting();

    KitRecordUploader();
    ~KitRecordUploader();
    KitRecordUploader(const KitRecordUploader&) = delete;
    KitRecordUploader& operator=(const KitRecordUploader&) = delete;

    // Queues every record not yet in the cloud and starts the first. The record list calls
    // it each time it is shown; nothing happens while automatic backup is off.
    void checkUnUploadRecords();

    void setDelegate(std::weak_ptr<KitRecordUploaderDelegate> delegate) { m_delegate = std::move(delegate); }
    std::weak_ptr<KitRecordUploaderDelegate> delegate() const { return m_delegate; }

    // The records waiting, the running one first.
    std::vector<std::string> queuedRecordIds() const;
    bool isRunningTask() const { return m_currentTaskModel != nullptr; }

    // How the object-store client of each put is configured (10 s timeout, no retry).
    void setObjectStoreConfigurationForTesting(ObjectStoreConfiguration configuration);

    // A record shorter than this is not backed up.
    static constexpr uint64_t kMinimumDurationMs = 1000;

private:
    using Task = EPRecordModelPtr;

    void startAnyTaskIfNeeds();
    void fixRecordInformationIfNeeds(const Task& task);
    void requestSpace(const Task& task);
    void takeGrantedSpace(const Task& task, const nlohmann::json& envelope);
    void requestFilePermission(const Task& task);
    void uploadAudio(const Task& task, const nlohmann::json& credentials);
    void putObject(const Task& task, const nlohmann::json& credentials, const std::string& filePath);
    void syncUploadInfo(const Task& task, int failed);
    void takeSyncedRecord(const Task& task, const nlohmann::json& envelope);
    void cancelUpload(const Task& task);
    void failTask(const Task& task);
    void finishTask(const Task& task);

    void mark(EPRecordModel& record, uint64_t state);
    void tellDelegate(uint64_t state, const std::string& recordId);
    bool isCurrent(const Task& task) const { return task && task == m_currentTaskModel; }
    // Wraps a continuation so that it runs only while this uploader exists and the task
    // is still the running one.
    template <class F>
    auto whileCurrent(const Task& task, F step);

    std::deque<EPRecordModelPtr> m_taskQueue;
    EPRecordModelPtr m_currentTaskModel;
    base::rx::Disposable m_pendingRequest;
    std::unique_ptr<ObjectStoreClient> m_client;
    std::weak_ptr<KitRecordUploaderDelegate> m_delegate;
    ObjectStoreConfiguration m_configuration;
    std::shared_ptr<int> m_life;
};
