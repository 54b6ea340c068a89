#pragma once

#include "base/rx/BehaviorRelay.h"
#include "base/rx/Disposable.h"
#include "base/rx/PublishSubject.h"
#include "foundation/records/EPRecordModel.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

// Brings cloud records back to this computer: downloads a record's MP3 from its download
// address, one record at a time from a queue, resuming a partial file with a Range
// request, and imports the record's cloud detail (the record and its transcript). Every
// ended download, successful or not, is followed by a detail import, and the next queued
// download starts when that import is done.
//
// All of its state lives on the main thread; Qt Network calls back there. The body is
// streamed into the file, never held whole in memory.
class EPDownloadhelper {
public:
    using Progress = std::pair<double, std::string>;      // (fraction, recordId)
    using StateChange = std::pair<uint64_t, std::string>; // (EPRecordFetchState, recordId)

    static EPDownloadhelper& shared();
    // Drops the shared instance: a running transfer is abandoned, nothing of it calls back.
    static void resetForTesting();

    EPDownloadhelper();
    ~EPDownloadhelper();
    EPDownloadhelper(const EPDownloadhelper&) = delete;
    EPDownloadhelper& operator=(const EPDownloadhelper&) = delete;

    base::rx::BehaviorRelay<Progress> downloadProgressSubject{Progress{0.0, ""}};
    base::rx::BehaviorRelay<StateChange> downloadStateChangeSubject{StateChange{0, ""}};
    base::rx::PublishSubject<std::string> downloadDetailFinishedSubject;

    // Queues one record's audio. The closure gets 0 at once when the record was queued, was
    // queued already or is downloaded already, and 2 when it has no download address.
    // Call on the main thread.
    void submitDownloadTask(const EPRecordModelPtr& record, const std::function<void(int code)>& closure);
    // Imports one record's cloud detail; the closure gets true after an import, false when
    // nothing was imported. Call on the main thread.
    void downloadDetail(const EPRecordModelPtr& record, std::function<void(bool success)> closure);
    // Stops the running download and removes its partial file; the queue goes on.
    void cancelCurrentTask();

    std::vector<std::string> queuedRecordIds() const;
    bool isDownloading() const { return m_currentTaskModel != nullptr; }
    // No download running or queued and no detail on its way.
    bool isIdle() const { return !m_currentTaskModel && m_taskQueue.empty() && m_detailRequests.empty(); }
    void setRequestTimeoutForTesting(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Where a record's audio goes, as records keep it ("Documents/..."); "" for record types
    // without an audio location and for ids that are not digits only.
    static std::string relativeAudioPath(const EPRecordModel& record);
    // Points a record's audio paths at the MP3 files next to its WAV files, and removes
    // those WAV files.
    static void updateMP3AudioPath(const std::string& recordId);

    // Progress goes out at most this often (and once more at the end).
    static constexpr std::chrono::milliseconds kProgressInterval{100};

private:
    void startAnyTaskIfNeeds();
    void downloadRecordAudio();
    void sendRequest();
    bool acceptResponse(QNetworkReply* reply);
    void onReadyRead(QNetworkReply* reply);
    void onFinished(QNetworkReply* reply);
    bool writeChunk(const QByteArray& chunk);
    void reportProgress(bool force);
    void setFetchState(EPRecordModel& record, uint64_t state);
    void failDownload(const std::string& why);
    void completeDownload();
    void endDownload();
    void releaseReply();
    void importDetail(const EPRecordModelPtr& local, const nlohmann::json& result,
                      const std::function<void(bool)>& closure);
    static void checkExistsAndCreateDirectory(const std::string& path);

    std::deque<EPRecordModelPtr> m_taskQueue;
    EPRecordModelPtr m_currentTaskModel;
    std::string m_desPath;
    int64_t m_receivedDataLength = 0;
    int64_t m_expectedDataLength = -1;
    double m_progress = 0;
    std::chrono::steady_clock::time_point m_lastProgressAt;
    bool m_rangeSent = false;
    bool m_responseAccepted = false;
    bool m_restartedFromZero = false;
    QFile m_file;
    // Gone without a word when the application ends with the download in flight.
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::chrono::milliseconds m_timeout{15000};
    std::map<uint64_t, base::rx::Disposable> m_detailRequests;
    uint64_t m_nextRequestId = 0;
    std::shared_ptr<int> m_life;
};
