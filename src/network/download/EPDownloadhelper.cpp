/*
 * Downloads the audio of cloud records into the app container one at a time, then imports each
 * record's cloud detail. submitDownloadTask queues a record and startAnyTaskIfNeeds takes the
 * front. downloadRecordAudio picks and opens the file, sendRequest issues a Qt GET that may resume
 * with a Range, and onReadyRead and onFinished write the body through acceptResponse and
 * writeChunk. Every download ends through completeDownload, failDownload or cancelCurrentTask,
 * each of which reaches endDownload; that releases the reply, removes the record from the queue,
 * and starts the next one only after downloadDetail has answered. States and progress go out
 * through the subjects, m_reply marks the current reply, and m_life guards callbacks after
 * destruction.
 */
#include "network/download/EPDownloadhelper.h"

#include "base/Environment.h"
#include "base/MainQueue.h"
#include "foundation/audio/AudioFilePaths.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPSentenceModel.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"
#include "network/NetworkSession.h"
#include "network/ReplyBodyReader.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Qt keeps at most this much of the body in memory before it is written to the file.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// The shared helper lives here; resetForTesting destroys it and shared() then makes a new one.
std::unique_ptr<EPDownloadhelper>& instance()
{
    static std::unique_ptr<EPDownloadhelper> helper;
    return helper;
}

// Empty text fails, so a record without an id names no file.
bool isDigitsOnly(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool fileExists(const std::string& path)
{
    // Any kind of entry counts, a directory too; downloadRecordAudio checks the kind afterwards.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// "bytes <first>-<last>/<total>"; total is -1 when the server gives "*".
struct ContentRange {
    // Stays -1 when it is not parsed.
    int64_t first = -1;
    int64_t total = -1;
};

std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    // The slash must come after the dash.
    if (dash < 0 || slash < dash)
        return std::nullopt;
    bool ok = false;
    ContentRange range;
    // Six is the length of "bytes ". For "bytes 4000-9999/10000", first is 4000 and total is
    // 10000; the last byte is not read.
    range.first = text.mid(6, dash - 6).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QByteArray total = text.mid(slash + 1);
    if (total != "*") {
        range.total = total.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return range;
}

int64_t contentLength(QNetworkReply* reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Returns -1 when the server sent no Content-Length.
    return length.isValid() ? length.toLongLong() : -1;
}

} // namespace

EPDownloadhelper& EPDownloadhelper::shared()
{
    auto& helper = instance();
    if (!helper)
        helper = std::make_unique<EPDownloadhelper>();
    return *helper;
}

void EPDownloadhelper::resetForTesting()
{
    instance().reset();
}

EPDownloadhelper::EPDownloadhelper()
    : m_life(std::make_shared<int>(0))
{
    // Made once here; downloadRecordAudio makes each file's own directory again per download.
    checkExistsAndCreateDirectory(EPRecordModel::kA2DPAudioFolder);
    checkExistsAndCreateDirectory(EPRecordModel::kMicAudioFolder);
    checkExistsAndCreateDirectory(EPRecordModel::kCallAudioFolder);
}

EPDownloadhelper::~EPDownloadhelper()
{
    // Reset first, so that pending detail callbacks and the endDownload continuation find the
    // helper gone.
    m_life.reset();
    releaseReply();
    for (auto& [id, request] : m_detailRequests)
        request.dispose();
}

void EPDownloadhelper::checkExistsAndCreateDirectory(const std::string& path)
{
    const std::string directory = base::Environment::containerPath(path);
    if (!base::Environment::makePrivateDirectories(directory))
        KITLOG("cannot create", directory, std::strerror(errno));
}

std::vector<std::string> EPDownloadhelper::queuedRecordIds() const
{
    std::vector<std::string> ids;
    for (const auto& record : m_taskQueue)
        ids.push_back(record->recordId.value_or(""));
    return ids;
}

std::string EPDownloadhelper::relativeAudioPath(const EPRecordModel& record)
{
    // The id comes from the server and becomes a file name: digits only, as every record
    // id is made from a time stamp.
    const std::string id = record.recordId.value_or("");
    // An id such as "12345" passes; one with a slash, dot or letter gives no path, and the
    // download then fails.
    if (!isDigitsOnly(id))
        return {};
    switch (record.recordType) {
    // Types 0 and 2 both go to the call folder.
    case 0:
    case 2:
        return std::string(EPRecordModel::kCallAudioFolder) + "/" + id + ".mp3";
    case EPRecordTypeMedia:
        return std::string(EPRecordModel::kA2DPAudioFolder) + "/" + id + ".mp3";
    case EPRecordTypeMic:
        return std::string(EPRecordModel::kMicAudioFolder) + "/" + id + ".mp3";
    default:
        return {};
    }
}

void EPDownloadhelper::submitDownloadTask(const EPRecordModelPtr& record, const std::function<void(int)>& closure)
{
    // The closure is taken by reference and is only called before this method returns.
    auto answer = [&closure](int code) {
        if (closure)
            closure(code);
    };
    if (!record)
        return answer(2);
    // The closure gets 0 for a record already downloaded, already queued or newly queued, and 2
    // for a null record or a missing URL.
    if (record->fetchState == EPRecordFetchStateDownloaded) {
        KITLOG("记录已经下载成功 无需再次提交");
        return answer(0);
    }
    if (record->audioDownloadURL.value_or("").empty()) {
        KITLOG("下载地址为空 。。任务提交失败");
        return answer(2);
    }
    // isEqual decides what is a duplicate, so a record submitted twice is queued once.
    const bool queued = std::any_of(m_taskQueue.begin(), m_taskQueue.end(),
                                    [&](const EPRecordModelPtr& other) { return other->isEqual(*record); });
    if (queued) {
        KITLOG("任务已经存在");
        return answer(0);
    }
    m_taskQueue.push_back(record);
    // Only set in memory here; the store is written when the download starts.
    record->fetchState = EPRecordFetchStateQueued;
    startAnyTaskIfNeeds();
    answer(0);
}

void EPDownloadhelper::startAnyTaskIfNeeds()
{
    if (m_taskQueue.empty()) {
        KITLOG("Empty Queue.....");
        return;
    }
    if (m_currentTaskModel) {
        KITLOG("已有任务在执行 等待....");
        return;
    }
    // The queue entry itself becomes the current task, and it stays in the queue until endDownload
    // removes it.
    m_currentTaskModel = m_taskQueue.front();
    KITLOG("执行任务 " + m_currentTaskModel->title.value_or("") + " " + m_currentTaskModel->recordId.value_or(""));
    setFetchState(*m_currentTaskModel, EPRecordFetchStateDownloading);
    downloadRecordAudio();
}

void EPDownloadhelper::setFetchState(EPRecordModel& record, uint64_t state)
{
    record.fetchState = state;
    if (state == EPRecordFetchStateDownloaded)
        record.orginType = 2;
    EPPhoneCallPersistenceManager::sharedManager().saveCloudDownloadStateWithModel(record);
    downloadStateChangeSubject.accept({state, record.recordId.value_or("")});
}

void EPDownloadhelper::downloadRecordAudio()
{
    auto record = m_currentTaskModel;
    if (!record)
        return;
    const QUrl url(QString::fromStdString(record->audioDownloadURL.value_or("")), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only absolute http or https URLs with a host are fetched.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return failDownload("download address is not an http(s) URL");

    const std::string relative = relativeAudioPath(*record);
    if (relative.empty()) {
        KITLOG("record id or type cannot name an audio file, refused", record->recordId.value_or(""),
               record->recordType);
        return failDownload("no audio location");
    }
    m_desPath = base::Environment::containerPath(relative);
    KITLOG("download desPath " + m_desPath);
    // The relative path is saved before any byte arrives, so the row points at the file even if
    // the download fails.
    if (record->recordType == EPRecordTypeMic)
        record->micAudioPath = relative;
    else
        record->speakerAudioPath = relative;
    EPPhoneCallPersistenceManager::sharedManager().saveCloudAudioPathWithModel(*record);
    // The file's own directory is made again, in case the folder is gone.
    checkExistsAndCreateDirectory(QFileInfo(QString::fromStdString(relative)).path().toStdString());

    // Starts at zero; an existing readable file sets it to that file's size, for resuming.
    m_receivedDataLength = 0;
    if (fileExists(m_desPath)) {
        const QFileInfo info(QString::fromStdString(m_desPath));
        if (!info.isFile() || !info.isReadable())
            return failDownload("the local audio file cannot be read");
        const int64_t size = info.size();
        KITLOG("starting...  local Len " + std::to_string(size));
        // A file with exactly the record's fileSize, and at least 1 byte, counts as downloaded.
        // The record is marked, removed from the queue and its detail requested without waiting,
        // and then the next task starts.
        if (size >= 1 && uint64_t(size) == record->fileSize) {
            KITLOG("记录已经下载成功 无需再次下载");
            setFetchState(*record, EPRecordFetchStateDownloaded);
            downloadProgressSubject.accept({1.0, record->recordId.value_or("")});
            m_taskQueue.erase(std::remove(m_taskQueue.begin(), m_taskQueue.end(), record), m_taskQueue.end());
            m_currentTaskModel.reset();
            downloadDetail(record, [](bool) {});
            return startAnyTaskIfNeeds();
        }
        m_receivedDataLength = size;
    }
    m_progress = 0;
    m_restartedFromZero = false;
    m_file.setFileName(QString::fromStdString(m_desPath));
    // A fresh file is truncated, and a partial one is appended to from its end.
    const auto mode = m_receivedDataLength == 0 ? QIODevice::WriteOnly | QIODevice::Truncate
                                                : QIODevice::WriteOnly | QIODevice::Append;
    if (!m_file.open(mode))
        return failDownload("cannot open the audio file for writing: " + m_file.errorString().toStdString());
    sendRequest();
}

void EPDownloadhelper::sendRequest()
{
    QNetworkRequest request(QUrl(QString::fromStdString(m_currentTaskModel->audioDownloadURL.value_or(""))));
    // Byte counts and ranges are of the file itself: no transfer compression.
    request.setRawHeader("Accept-Encoding", "identity");
    // A Range is sent only when bytes are already on disk: with 4000 bytes it asks for
    // "bytes=4000-".
    m_rangeSent = m_receivedDataLength > 0;
    if (m_rangeSent)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(qlonglong(m_receivedDataLength)) + "-");
    request.setTransferTimeout(int(m_timeout.count()));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!m_session)
        m_session = std::make_unique<NetworkSession>();
    // Reset for each request, so each reply's status is checked again, including after a restart.
    m_responseAccepted = false;
    m_expectedDataLength = -1;
    m_lastProgressAt = std::chrono::steady_clock::now();
    // This reply stays current until releaseReply clears m_reply; callbacks for any other reply do
    // nothing.
    QNetworkReply* reply = m_session->get(request);
    ReplyBodyReader::limitReadBuffer(reply, kReadBufferBytes);
    m_reply = reply;
    // The reply is the connection context, so the connections end when the reply is deleted.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] { onReadyRead(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { onFinished(reply); });
}

// Looks at the status once, before the first byte of the body is written. False when the
// download ended (or started again) because of it.
bool EPDownloadhelper::acceptResponse(QNetworkReply* reply)
{
    // Accepted once per request, so later chunks skip the checks.
    if (m_responseAccepted)
        return true;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status yet, nothing is accepted or written.
    if (!statusAttribute.isValid())
        return false;
    const int status = statusAttribute.toInt();
    const int64_t length = contentLength(reply);
    if (status == 200) {
        if (m_receivedDataLength > 0) {
            // The server sent the whole file in spite of the Range: start the file again.
            KITLOG("range ignored by the server, starting from the first byte");
            // The partial file is cut to zero while still open, so the whole body is written from
            // the start.
            m_file.resize(0);
            m_receivedDataLength = 0;
            m_progress = 0;
        }
        m_expectedDataLength = length;
    } else if (status == 206) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        // The answer must start exactly at the local size, or its bytes would land at the wrong
        // offset.
        if (!range || range->first != m_receivedDataLength) {
            failDownload("206 answer for another range");
            return false;
        }
        // With 4000 bytes local and "bytes 4000-9999/10000", 10000 is expected. With a total of
        // "*" and a Content-Length of 6000, 10000 is also expected. With neither, it is -1 and the
        // length is not checked later.
        m_expectedDataLength = range->total >= 0 ? range->total : (length >= 0 ? m_receivedDataLength + length : -1);
    } else if (status == 416 && m_rangeSent && !m_restartedFromZero) {
        // The partial file does not fit the server's file: fetch it whole, once.
        KITLOG("range not satisfiable, starting from the first byte");
        // The old reply is released first, so its end is seen as stale.
        releaseReply();
        m_file.resize(0);
        m_receivedDataLength = 0;
        m_progress = 0;
        // Marks the single restart, so a second 416 fails the download.
        m_restartedFromZero = true;
        sendRequest();
        return false;
    } else {
        // Any other status fails the download, including a 416 after the restart.
        failDownload("HTTP status " + std::to_string(status));
        return false;
    }
    m_responseAccepted = true;
    KITLOG("didReceiveResponse total " + std::to_string(m_expectedDataLength));
    return true;
}

void EPDownloadhelper::onReadyRead(QNetworkReply* reply)
{
    if (reply != m_reply)
        return;
    // The body of an error answer is not the audio: it is read away, and the status is
    // dealt with when the answer is complete.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Drains an error body; its status is judged when the reply finishes.
    if (!m_responseAccepted && status != 200 && status != 206) {
        reply->readAll();
        return;
    }
    if (!acceptResponse(reply))
        return;
    if (!writeChunk(reply->readAll()))
        return;
    // Progress is reported only after bytes have been written.
    reportProgress(false);
}

bool EPDownloadhelper::writeChunk(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return true;
    // A short write fails the download, and the bytes written so far stay in the file.
    if (m_file.write(chunk) != chunk.size()) {
        failDownload("cannot write the audio file: " + m_file.errorString().toStdString());
        return false;
    }
    m_receivedDataLength += chunk.size();
    return true;
}

void EPDownloadhelper::reportProgress(bool force)
{
    // Nothing is reported while the total is unknown.
    if (!m_currentTaskModel || m_expectedDataLength <= 0)
        return;
    const double fraction = std::min(1.0, double(m_receivedDataLength) / double(m_expectedDataLength));
    const auto now = std::chrono::steady_clock::now();
    // Throttled to one report per kProgressInterval, and never a smaller fraction than before;
    // force skips both checks, as at completion.
    if (!force && (now - m_lastProgressAt < kProgressInterval || fraction <= m_progress))
        return;
    m_lastProgressAt = now;
    m_progress = fraction;
    downloadProgressSubject.accept({fraction, m_currentTaskModel->recordId.value_or("")});
}

void EPDownloadhelper::onFinished(QNetworkReply* reply)
{
    // A late end of a transfer that is over already belongs to no current download.
    if (reply != m_reply) {
        // Replies other than the current one are only deleted; the current one is deleted by
        // releaseReply.
        reply->deleteLater();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The status decides first (404, 416 ...); then the transport error.
        if (!m_responseAccepted && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            acceptResponse(reply);
            // Returns because the download has already ended, or a new request has replaced this
            // reply.
            if (reply != m_reply)
                return;
        }
        const std::string why = reply->errorString().toStdString();
        return failDownload(why);
    }
    // The rest of the body is written before the lengths are compared.
    if (!acceptResponse(reply) || !writeChunk(reply->readAll()))
        return;
    // A transfer that ends early without an error looks complete: only the lengths tell.
    // The partial file stays for the next try to resume.
    if (m_expectedDataLength >= 0 && m_receivedDataLength != m_expectedDataLength) {
        // With 10000 bytes expected and 9000 received, the download fails, and the 9000 bytes stay
        // for a later "bytes=9000-".
        return failDownload("the transfer ended after " + std::to_string(m_receivedDataLength) + " of "
                            + std::to_string(m_expectedDataLength) + " bytes");
    }
    const uint64_t recordSize = m_currentTaskModel ? m_currentTaskModel->fileSize : 0;
    // A record with a fileSize of 0 skips this check.
    if (recordSize > 0 && uint64_t(m_receivedDataLength) != recordSize) {
        return failDownload("the file has " + std::to_string(m_receivedDataLength) + " of the record's "
                            + std::to_string(recordSize) + " bytes");
    }
    completeDownload();
}

void EPDownloadhelper::completeDownload()
{
    KITLOG("downloadFinished");
    // Flushed before the record is marked downloaded.
    if (!m_file.flush()) {
        return failDownload("cannot write the audio file: " + m_file.errorString().toStdString());
    }
    reportProgress(true);
    if (m_currentTaskModel)
        setFetchState(*m_currentTaskModel, EPRecordFetchStateDownloaded);
    endDownload();
}

void EPDownloadhelper::failDownload(const std::string& why)
{
    KITLOG("download failed", why);
    // The partial file is closed, not removed, so a later attempt resumes from it.
    if (m_currentTaskModel)
        setFetchState(*m_currentTaskModel, EPRecordFetchStateFailed);
    endDownload();
}

void EPDownloadhelper::cancelCurrentTask()
{
    if (!m_currentTaskModel)
        return;
    KITLOG("取消任务");
    releaseReply();
    m_file.close();
    // A file that is already gone is not an error.
    if (!m_desPath.empty() && std::remove(m_desPath.c_str()) != 0 && errno != ENOENT)
        KITLOG("cannot remove", m_desPath, std::strerror(errno));
    downloadProgressSubject.accept({0.0, m_currentTaskModel->recordId.value_or("")});
    // Nothing of the audio is here any more.
    setFetchState(*m_currentTaskModel, EPRecordFetchStateNone);
    endDownload();
}

void EPDownloadhelper::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    // Cleared before the abort, so any signal the abort raises finds the reply stale.
    m_reply = nullptr;
    // Silenced, not disconnected: the abort must still reach the connection.
    NetworkSession::silence(reply);
    if (reply->isRunning())
        reply->abort();
    // Deleted later rather than at once, since this can run inside the reply's own readyRead or
    // finished handler through acceptResponse.
    reply->deleteLater();
}

void EPDownloadhelper::endDownload()
{
    releaseReply();
    m_file.close();
    // Taken out before the continuation runs, so a new task can become current.
    auto record = m_currentTaskModel;
    m_currentTaskModel.reset();
    if (!record)
        return;
    // Removed by identity, while the detail request below still holds the record.
    m_taskQueue.erase(std::remove(m_taskQueue.begin(), m_taskQueue.end(), record), m_taskQueue.end());
    std::weak_ptr<int> life = m_life;
    // The next task waits for the detail answer, whether it succeeds or not.
    downloadDetail(record, [this, life](bool) {
        if (!life.expired())
            startAnyTaskIfNeeds();
    });
}

void EPDownloadhelper::downloadDetail(const EPRecordModelPtr& record, std::function<void(bool)> closure)
{
    auto finish = [closure](bool success) {
        if (closure)
            closure(success);
    };
    if (!record)
        return finish(false);
    // Ids only grow, so each pending request has its own key in m_detailRequests.
    const uint64_t id = m_nextRequestId++;
    std::weak_ptr<int> life = m_life;
    // If the request answers during subscribe, forget runs before emplace; answered then keeps the
    // finished request out of the map.
    auto answered = std::make_shared<bool>(false);
    auto forget = [this, life, id, answered] {
        *answered = true;
        if (!life.expired())
            m_detailRequests.erase(id);
    };
    // Asked for by cloud_id, which is empty when the record has none.
    base::rx::Disposable request = requestTransferDetail(record->cloud_id.value_or(""))
                                       .subscribe(
                                           [this, life, record, finish, forget](const nlohmann::json& result) {
                                               forget();
                                               // importDetail needs the store and the subjects of a
                                               // living helper.
                                               if (!life.expired())
                                                   importDetail(record, result, finish);
                                           },
                                           [finish, forget](base::rx::Error error) {
                                               forget();
                                               KITLOG("detail request failed", errorMessage(error));
                                               finish(false);
                                           });
    // Kept only while the answer is on its way, so that the helper can cancel it.
    if (!*answered)
        m_detailRequests.emplace(id, request);
}

void EPDownloadhelper::importDetail(const EPRecordModelPtr& local, const nlohmann::json& result,
                                    const std::function<void(bool)>& closure)
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    const std::string localId = local->recordId.value_or("");
    // A result that is not an object is parsed as an empty object.
    auto cloud = EPRecordModel::recordModelFromJson(result.is_object() ? result : nlohmann::json::object());
    if (!cloud)
        return closure(false);
    // Equal times in the cloud record end the import with false.
    if (cloud->cloudLastUpdateTime == cloud->lastUpdateTime) {
        KITLOG("detail no change");
        return closure(false);
    }
    // A webContentState of 1 is not imported.
    if (cloud->webContentState == 1)
        return closure(false);
    // A record deleted while its detail was on the way stays deleted.
    if (!store.fetchRecordById(localId)) {
        KITLOG("record no longer stored, detail not imported", localId);
        return closure(false);
    }

    std::vector<EPSentenceModelPtr> sentences;
    const auto list = result.find("text_section_list");
    if (list != result.end() && list->is_array()) {
        for (const auto& element : *list) {
            if (auto sentence = EPSentenceModel::sentenceFromJson(
                    element.is_object() ? element : nlohmann::json::object(), local->recordType))
                sentences.push_back(std::move(sentence));
        }
    }
    // Sentences are replaced first; if the store refuses them, the record row is left untouched.
    if (!store.replaceAllSentenceWithCloudSentences(sentences, localId)) {
        KITLOG("cloud sentences not stored, the record keeps its own", localId);
        return closure(false);
    }
    // Only applies while the speaker path is not yet an MP3.
    if (cloud->backgroundRecState == 9 && !AudioFilePaths::hasMp3Suffix(local->speakerAudioPath.value_or(""))) {
        KITLOG("从云端拉取到非实时转写结果 开始替换音频地址...");
        updateMP3AudioPath(localId);
    }
    // The row as it stands now: the audio paths may have just changed.
    auto fresh = store.fetchRecordById(localId);
    // If the row is gone between the two reads, the sentences stay replaced and the record is not
    // written.
    if (!fresh)
        return closure(false);
    cloud->recordId = localId;
    cloud->lastUpdateTime = cloud->cloudLastUpdateTime;
    // A row whose lastUpdateTime is 0 is written whole by insertNewRecord, keeping its local
    // origin, fetch state, audio paths and owner. Any other row is merged by
    // syncRecordDetailDataWithCloud.
    if (fresh->lastUpdateTime == 0) {
        cloud->orginType = fresh->orginType;
        cloud->fetchState = fresh->fetchState;
        cloud->micAudioPath = fresh->micAudioPath;
        cloud->speakerAudioPath = fresh->speakerAudioPath;
        cloud->userId = fresh->userId;
        store.insertNewRecord(*cloud);
    } else {
        store.syncRecordDetailDataWithCloud(*cloud);
    }
    // Published only after the row is written.
    downloadDetailFinishedSubject.onNext(localId);
    closure(true);
}

void EPDownloadhelper::updateMP3AudioPath(const std::string& recordId)
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    auto record = store.fetchRecordById(recordId);
    if (!record)
        return;
    // A pointer to member, so one loop handles both channels.
    struct Channel {
        TextColumn EPRecordModel::*path;
        const char* logText;
    };
    for (const Channel channel : {Channel{&EPRecordModel::speakerAudioPath, "speaker 地址替换"},
                                  Channel{&EPRecordModel::micAudioPath, "mic 地址替换"}}) {
        const std::string relative = ((*record).*channel.path).value_or("");
        // Only a WAV path whose MP3 sibling exists on disk is switched.
        if (!AudioFilePaths::hasWavSuffix(relative))
            continue;
        const std::string wav = base::Environment::containerPath(relative);
        if (!fileExists(AudioFilePaths::mp3PathForWavPath(wav)))
            continue;
        (*record).*channel.path = AudioFilePaths::mp3PathForWavPath(relative);
        // The row is updated before the WAV is deleted. A failed delete leaves the row on the MP3
        // and stops the loop, so the mic channel is then left as it is.
        store.updateCallRecordMp3AudioPath(*record);
        if (std::remove(wav.c_str()) != 0) {
            KITLOG("cannot remove", wav, std::strerror(errno));
            return;
        }
        KITLOG(channel.logText);
    }
}
