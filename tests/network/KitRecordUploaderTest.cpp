/*
 * Tests the shared KitRecordUploader against the fake business API and fake object store: a queued
 * record normally goes through a space request, a credential request, a PUT of its MP3 and a sync,
 * one record after another. The Uploader fixture resets the uploader around each test, attaches a
 * StateRecorder as delegate to keep every reported state per record, and shortens the object store
 * timeout. answerFor and usualAnswer reroute one path for one record while keeping credentials
 * valid, and pathsSent and paramsSentTo read back what the server got. Tests check request order,
 * stored fields, state sequences, failures and the log.
 */
#include "CloudTestSupport.h"

#include "foundation/audio/AudioFilePaths.h"
#include "network/backup/KitRecordUploader.h"

#include <filesystem>
#include <map>

using cloudtest::CloudTest;
using cloudtest::kA;
using cloudtest::kB;
using cloudtest::kC;
using Reply = FakeBusinessApi::Reply;

namespace {


// Keeps, per record id, the states in the order the uploader reports them; offMain turns true if
// any report comes off the main thread and stays true.
class StateRecorder : public KitRecordUploaderDelegate {
public:
    void uploadStateChanged(uint64_t state, const std::string& recordId) override
    {
        if (!base::MainQueue::isMainThread())
            offMain = true;
        // The first report for a record creates its list, so a record never reported has no entry.
        states[recordId].push_back(state);
    }
    std::map<std::string, std::vector<uint64_t>> states;
    bool offMain = false;
};

class Uploader : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        // The uploader is reached through shared() rather than owned by the fixture, so it is
        // reset here and in TearDown to keep one test's queue and delegate out of the next.
        KitRecordUploader::resetForTesting();
        recorder = std::make_shared<StateRecorder>();
        uploader().setDelegate(recorder);
        // Short enough for the stalling store, long enough for a loaded machine.
        uploader().setObjectStoreConfigurationForTesting({std::chrono::milliseconds(1500), 0, 0});
    }
    void TearDown() override
    {
        KitRecordUploader::resetForTesting();
        CloudTest::TearDown();
    }

    KitRecordUploader& uploader() { return KitRecordUploader::shared(); }

    // Starts a backup run and waits until its queue is done.
    void runBackup()
    {
        uploader().checkUnUploadRecords();
        // Done means no task is running and nothing is queued; EXPECT rather than ASSERT lets the
        // test still check what was stored after the 60 s timeout.
        EXPECT_TRUE(testsupport::processEventsUntil(
            [&] { return !uploader().isRunningTask() && uploader().queuedRecordIds().empty(); },
            std::chrono::seconds(60)));
    }

    // Answers one path with the reply for requests that name the record, and as usual
    // for the others.
    void answerFor(const std::string& path, const std::string& recordId, Reply reply)
    {
        // Matches on the serialized param text, so any request whose JSON mentions the record id
        // gets the reply; path, id and reply are captured by value because the route outlives this
        // call.
        server->route(path, [this, path, recordId, reply](const nlohmann::json& param) {
            if (param.dump().find(recordId) != std::string::npos)
                return reply;
            return usualAnswer(path, param);
        });
    }
    Reply usualAnswer(const std::string& path, const nlohmann::json& param)
    {
        // Credentials come from the object store itself so that PUTs signed with them are
        // accepted; other paths get the fake's default reply.
        if (path == "file/permission/apply")
            return Reply::success(objectStore->issueCredentials(param.value("file_path", "")));
        return FakeBusinessApi::defaultReply(path, param);
    }

    std::vector<std::string> pathsSent() const
    {
        std::vector<std::string> paths;
        for (const auto& request : server->requests())
            paths.push_back(request.path);
        return paths;
    }
    std::vector<nlohmann::json> paramsSentTo(const std::string& path) const
    {
        std::vector<nlohmann::json> params;
        for (const auto& request : server->requestsFor(path))
            params.push_back(request.body.value("param", nlohmann::json()));
        return params;
    }
    // Reads the record back from the store, so tests see what was saved rather than the model they
    // built; it is empty once the record is deleted.
    EPRecordModelPtr stored(const std::string& recordId) { return store().fetchRecordById(recordId); }

    std::shared_ptr<StateRecorder> recorder;
};

std::vector<uint64_t> states(std::initializer_list<uint64_t> values)
{
    // Lets expected state lists be written in braces and compared as the same vector type the
    // recorder keeps.
    return values;
}

} // namespace

TEST_F(Uploader, BacksUpRecordsOneAtATimeInCreationOrder)
{
    // Added in the order C, A, B, yet queued below as A, B, C.
    addRecord(kC, EPRecordTypeMic, 1.1, 1100);
    addRecord(kA, EPRecordTypeCall, 1.5, 0);
    addRecord(kB, EPRecordTypeMedia, 1.2, 1200);
    addSentence(kA, "s1", "你好，这里是客服。", 0);
    addSentence(kA, "s2", "", 1000);

    uploader().checkUnUploadRecords();
    // A second look while the first record runs queues nothing twice.
    uploader().checkUnUploadRecords();
    // The queue still lists A while it runs, alongside the two waiting records.
    EXPECT_EQ(uploader().queuedRecordIds(), (std::vector<std::string>{kA, kB, kC}));
    // The second call leaves this log line instead of a second entry in the queue.
    EXPECT_TRUE(logContains("已有任务在执行 等待...."));
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return !uploader().isRunningTask() && uploader().queuedRecordIds().empty(); }, std::chrono::seconds(60)));

    // Each record passes space, credentials and sync before the next one starts.
    std::vector<std::string> expectedPaths;
    // Three calls per record, nine in all, in strict sequence: a record's sync goes out before the
    // next record's space request.
    for (int i = 0; i < 3; ++i)
        expectedPaths.insert(expectedPaths.end(),
                             {"cloudspace/permission/apply", "file/permission/apply", "transfer/upload/sync"});
    EXPECT_EQ(pathsSent(), expectedPaths);

    for (const char* id : {kA, kB, kC}) {
        SCOPED_TRACE(id);
        const auto record = stored(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->commitState, EPRecordUploadStateSynced);
        // A synced record reads orginType 2, its cloud id from the fake, and last update times
        // 60000 past creation on both sides.
        EXPECT_EQ(record->orginType, 2u);
        EXPECT_EQ(record->cloud_id, "cloud-" + std::string(id));
        EXPECT_EQ(record->lastUpdateTime, record->createTime + 60000);
        EXPECT_EQ(record->cloudLastUpdateTime, record->lastUpdateTime);
        EXPECT_EQ(record->oss_id, "oss-" + std::string(id) + "_mixed.mp3");
        // The object is looked up by the stored oss_path; its size matching fileSize and exceeding
        // 1000 bytes shows real audio was put.
        const auto object = objectStore->object(record->oss_path.value_or(""));
        ASSERT_TRUE(object.has_value()) << record->oss_path.value_or("");
        EXPECT_EQ(uint64_t(object->size()), record->fileSize);
        EXPECT_GT(object->size(), 1000);
        EXPECT_EQ(recorder->states[id], states({1, 2, 3, 6}));
    }
    EXPECT_FALSE(recorder->offMain);
    // kA was added with 0 as its last argument and comes back with 1500, so the run stored a
    // duration of its own.
    EXPECT_EQ(stored(kA)->duration, 1500u);

    // A media record is put as the MP3 beside its WAV; the space is asked for the mixed name.
    const auto media = stored(kB);
    // The stored object is byte for byte the MP3 found at mp3PathForWavPath of the media record's
    // other audio path.
    EXPECT_EQ(testsupport::readFile(AudioFilePaths::mp3PathForWavPath(media->absoluteOtherAudioPath())),
              objectStore->object(*media->oss_path)->toStdString());
    const auto spaces = paramsSentTo("cloudspace/permission/apply");
    // Index 1 is kB's request since the queue runs A, B, C; its duration 1200 and its name with
    // the _mixed.mp3 suffix come from the record.
    EXPECT_EQ(spaces[1], (nlohmann::json{{"duration", 1200}, {"file_name", std::string(kB) + "_mixed.mp3"},
                                         {"record_type", 1}}));

    // The first sync is kA's; it carries upload_state 0 and the same oss_id and fileSize as
    // stored.
    const auto sync = paramsSentTo("transfer/upload/sync").at(0);
    EXPECT_EQ(sync["upload_state"], 0);
    EXPECT_EQ(sync["app_record_id"], kA);
    EXPECT_EQ(sync["oss_id"], std::string("oss-") + kA + "_mixed.mp3");
    EXPECT_EQ(sync["file_size"], stored(kA)->fileSize);
    // kA has two sentences, s2 with empty text, and a single detail entry goes out.
    ASSERT_EQ(sync["call_record_details"].size(), 1u);

    // Every PUT the store saw succeeded and was labelled audio/mpeg.
    for (const auto& put : objectStore->puts()) {
        EXPECT_EQ(put.status, 200);
        EXPECT_TRUE(std::any_of(put.headers.begin(), put.headers.end(), [](const auto& header) {
            return header.first == "Content-Type" && header.second == "audio/mpeg";
        }));
    }
}

TEST_F(Uploader, NeverLogsTheTemporarySecretTokenOrSignature)
{
    addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    addRecord(kB, EPRecordTypeCall, 1.2, 1200);
    // The second put is signed with a secret the store did not issue: its refusal echoes
    // the string to sign and the signature.
    server->route("file/permission/apply", [this](const nlohmann::json& param) {
        auto credentials = objectStore->issueCredentials(param.value("file_path", ""));
        // Only kB's credentials carry the forged secret, so kA still syncs and kB's PUT is refused
        // with a signature mismatch.
        if (param.dump().find(kB) != std::string::npos)
            credentials["access_key_secret"] = "not-the-issued-secret";
        return Reply::success(credentials);
    });
    runBackup();

    EXPECT_EQ(stored(kA)->commitState, EPRecordUploadStateSynced);
    EXPECT_EQ(stored(kB)->commitState, EPRecordUploadStateFailed);
    EXPECT_TRUE(logContains("SignatureDoesNotMatch"));
    // Gathers every value that must not reach the log: the forged secret, each issued secret and
    // token, and the signature part after the colon of each Authorization header.
    std::vector<std::string> secrets = {"not-the-issued-secret"};
    for (const auto& issued : objectStore->issued()) {
        secrets.push_back(issued.accessKeySecret);
        secrets.push_back(issued.securityToken);
    }
    for (const auto& put : objectStore->puts()) {
        for (const auto& [name, value] : put.headers) {
            if (name == "Authorization")
                secrets.push_back(value.substr(value.find(':') + 1));
        }
    }
    // One forged secret, two issued credentials with two values each, and two signed PUTs: 1 + 4 +
    // 2 = 7, so the list is complete before the log is scanned.
    ASSERT_EQ(secrets.size(), 7u);
    for (const auto& line : logLines()) {
        for (const auto& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// Every way a record can fail ends its task with one report, and the next record runs.
TEST_F(Uploader, EachFailureMarksTheRecordAndTheNextOneRuns)
{
    // reported is the state sequence expected for kA, and pathsForA lists, in order, the requests
    // whose body names kA.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint64_t finalState;
        std::vector<uint64_t> reported;
        std::vector<std::string> pathsForA;
    };
    const std::string space = "cloudspace/permission/apply";
    const std::string grant = "file/permission/apply";
    const std::string sync = "transfer/upload/sync";
    const std::vector<Case> cases = {
        {"no space left", [&] { answerFor(space, kA, Reply::failure("010217", "空间不足")); }, 4,
         {1, 2, 4}, {space}},
        {"unknown space code", [&] { answerFor(space, kA, Reply::failure("019999", "?")); }, 4,
         {1, 2, 4}, {space}},
        {"space answer without envelope", [&] { answerFor(space, kA, Reply::junkBody("<html>")); },
         4, {1, 2, 4}, {space}},
        {"space HTTP error", [&] { answerFor(space, kA, Reply::status(502)); }, 4, {1, 2, 4}, {space}},
        {"already uploaded", [&] {
             // This space error code ends kA in state 6 with orginType 2 and no request after the
             // space one.
             answerFor(space, kA, Reply::failure("010220", "已上传"));
         }, 6, {1, 2, 6}, {space}},
        {"credentials refused", [&] { answerFor(grant, kA, Reply::failure("010300", "无权限")); }, 4,
         {1, 2, 4}, {space, grant}},
        {"store answers 403", [&] { objectStore->failNext(FakeObjectStore::Failure::forbidden); }, 4,
         {1, 2, 4}, {space, grant, sync}},
        {"store answers 500", [&] { objectStore->failNext(FakeObjectStore::Failure::serverError); },
         4, {1, 2, 4}, {space, grant, sync}},
        {"store stalls past the timeout",
         [&] { objectStore->failNext(FakeObjectStore::Failure::stall); }, 4, {1, 2, 4},
         {space, grant, sync}},
        // Qt's HTTP stack sends a request again by itself when a connection closes before
        // any answer, so the store keeps dropping.
        {"store drops the connection",
         [&] {
             objectStore->failEveryPutOf(std::string("call_record/10001/") + kA + "_mixed.mp3",
                                         FakeObjectStore::Failure::drop);
         },
         4, {1, 2, 4}, {space, grant, sync}},
        {"store endpoint refuses connections", [&] {
             // Only kA's credentials point at port 1 of the loopback address, so its PUT cannot
             // connect while kB's goes to the store.
             server->route(grant, [this](const nlohmann::json& param) {
                 auto credentials = objectStore->issueCredentials(param.value("file_path", ""));
                 if (param.dump().find(kA) != std::string::npos)
                     credentials["oss_endpoint"] = "http://127.0.0.1:1";
                 return Reply::success(credentials);
             });
         }, 4, {1, 2, 4}, {space, grant, sync}},
        {"sync refused", [&] { answerFor(sync, kA, Reply::failure("010400", "失败")); }, 4,
         {1, 2, 3, 4}, {space, grant, sync, sync}},
        {"sync answers space granted", [&] {
             // Only kA's sync gets the error code set on an otherwise default reply; the record
             // then ends in state 6.
             server->route(sync, [](const nlohmann::json& param) {
                 auto reply = FakeBusinessApi::defaultReply("transfer/upload/sync", param);
                 if (param.value("app_record_id", "") == kA)
                     reply.errorCode = "010221";
                 return reply;
             });
         }, 6, {1, 2, 3, 6}, {space, grant, sync}},
        {"sync fails without envelope", [&] { answerFor(sync, kA, Reply::status(500)); }, 3,
         {1, 2, 3}, {space, grant, sync}},
        {"audio file missing", [&] {
             // Removing kA's audio before the run ends it in state 4 without a single request
             // naming it.
             std::filesystem::remove(store().fetchRecordById(kA)->absoluteOtherAudioPath());
         }, 4, {1, 2, 4}, {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tearing down and setting up again gives each case the fixture state SetUp builds,
        // without the routes or failures arranged by the case before.
        TearDown();
        SetUp();
        addRecord(kA, EPRecordTypeCall, 1.2, 1200);
        addRecord(kB, EPRecordTypeCall, 1.2, 1200);
        c.arrange();
        runBackup();

        const auto a = stored(kA);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->commitState, c.finalState);
        // orginType is 2 exactly when kA ends in state 6, and 0 otherwise.
        EXPECT_EQ(a->orginType, c.finalState == 6 ? 2u : 0u);
        EXPECT_EQ(recorder->states[kA], c.reported);
        // Whatever happens to kA, kB is synced afterwards with the full 1, 2, 3, 6 sequence.
        EXPECT_EQ(stored(kB)->commitState, EPRecordUploadStateSynced);
        EXPECT_EQ(recorder->states[kB], states({1, 2, 3, 6}));

        std::vector<std::string> forA;
        // Any request whose body text holds kA counts, whatever its path.
        for (const auto& request : server->requests()) {
            if (request.body.dump().find(kA) != std::string::npos)
                forA.push_back(request.path);
        }
        EXPECT_EQ(forA, c.pathsForA);
    }
}

TEST_F(Uploader, AFailedPutTellsTheServerWithTheGrantedSpaceOnly)
{
    addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    // Only the next PUT fails, so the second run's PUT goes through.
    objectStore->failNext(FakeObjectStore::Failure::forbidden);
    runBackup();

    // The failed PUT leads to a sync holding only the oss_id and upload_state 1.
    EXPECT_EQ(paramsSentTo("transfer/upload/sync"),
              (std::vector<nlohmann::json>{{{"oss_id", std::string("oss-") + kA + "_mixed.mp3"}, {"upload_state", 1}}}));
    EXPECT_TRUE(logContains("upload object failed, error: HTTP 403 AccessDenied"));
    // The space stays granted: the next attempt goes straight to the credentials.
    server->clearRequests();
    runBackup();
    // Just two requests this time, credentials and sync, and the record ends synced.
    EXPECT_EQ(pathsSent(), (std::vector<std::string>{"file/permission/apply", "transfer/upload/sync"}));
    EXPECT_EQ(stored(kA)->commitState, EPRecordUploadStateSynced);
}

TEST_F(Uploader, ARefusedSyncGivesTheSpaceBack)
{
    auto record = addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    // Saved with offlineRecBase 2 before the run, so the test can show the refused sync leaves
    // that field alone.
    record->offlineRecBase = 2;
    store().updateRecordOfflineRecognizeOnCloudState(*record);
    answerFor("transfer/upload/sync", kA, Reply::failure("010400", "失败"));
    runBackup();
    // The cancel form goes out as the task ends; nothing waits for its answer.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return paramsSentTo("transfer/upload/sync").size() == 2; }));

    const auto syncs = paramsSentTo("transfer/upload/sync");
    ASSERT_EQ(syncs.size(), 2u);
    // The second sync is the cancel form: the same oss_id with upload_state 2; afterwards the
    // stored record has no oss_id.
    EXPECT_EQ(syncs[1], (nlohmann::json{{"oss_id", std::string("oss-") + kA + "_mixed.mp3"}, {"upload_state", 2}}));
    const auto after = stored(kA);
    EXPECT_EQ(after->commitState, EPRecordUploadStateFailed);
    EXPECT_FALSE(after->oss_id.has_value());
    EXPECT_EQ(after->offlineRecBase, 2u);
}

TEST_F(Uploader, QueueingKeepsTheRecordsCloudFields)
{
    auto record = addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    // Cloud fields set and saved before the run, then checked unchanged after the space is
    // refused.
    record->cloud_id = "earlier-cloud-id";
    record->lastUpdateTime = 111;
    record->cloudLastUpdateTime = 222;
    record->frequencyEntity = "[{\"word\":\"订单\"}]";
    store().saveUploadStateWithModel(*record);
    // script answers every space request with this failure, so kA fails at its first step.
    server->script("cloudspace/permission/apply", Reply::failure("010217", "空间不足"));
    runBackup();

    const auto after = stored(kA);
    EXPECT_EQ(after->commitState, EPRecordUploadStateFailed);
    EXPECT_EQ(after->cloud_id, "earlier-cloud-id");
    EXPECT_EQ(after->lastUpdateTime, 111u);
    EXPECT_EQ(after->cloudLastUpdateTime, 222u);
    EXPECT_EQ(after->frequencyEntity, record->frequencyEntity);
}

TEST_F(Uploader, ShortRecordsAreRefusedOnEveryAttempt)
{
    // Stored short, with space granted before: no request at all.
    auto known = addRecord(kA, EPRecordTypeCall, 0.5, 500);
    // Saving an oss_id records the space as already granted, so no space request is needed for kA.
    known->oss_id = "oss-granted";
    store().saveCloudStorageInfoWithModel(*known);
    // Unmeasured and short: measured, stored, refused.
    addRecord(kB, EPRecordTypeMedia, 0.6, 0);
    // Unmeasured and empty: counts as one second and is not refused as short.
    addRecord(kC, EPRecordTypeMic, 0.0, 0);

    // Two runs, clearing requests and states before each, show the short records are refused again
    // rather than left alone after the first refusal.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        server->clearRequests();
        recorder->states.clear();
        runBackup();
        EXPECT_EQ(stored(kA)->commitState, EPRecordUploadStateFailed);
        EXPECT_EQ(stored(kB)->commitState, EPRecordUploadStateFailed);
        // kB was added with 0 and reads 600 after each run: its measured length is stored even
        // though it is refused.
        EXPECT_EQ(stored(kB)->duration, 600u);
        EXPECT_EQ(recorder->states[kA], states({1, 2, 4}));
        EXPECT_EQ(recorder->states[kB], states({1, 2, 4}));
        // No request of either run names kA or kB.
        for (const auto& request : server->requests()) {
            EXPECT_EQ(request.body.dump().find(kA), std::string::npos) << request.path;
            EXPECT_EQ(request.body.dump().find(kB), std::string::npos) << request.path;
        }
        // On the first run the only space request is kC's, sent with 1000 though kC was added with
        // 0.0 and 0.
        if (attempt == 0) {
            const auto spaces = paramsSentTo("cloudspace/permission/apply");
            ASSERT_EQ(spaces.size(), 1u);
            EXPECT_EQ(spaces[0]["duration"], 1000);
        }
    }
    EXPECT_TRUE(logContains(std::string("时长为600 不上传 记录 ") + kB));
    EXPECT_EQ(stored(kC)->duration, 1000u);
    // Its space was asked for; an empty recording then gives no MP3 to put.
    EXPECT_EQ(stored(kC)->commitState, EPRecordUploadStateFailed);
}

TEST_F(Uploader, RecordsDeletedMeanwhileAreLeftOutAndTheChainGoesOn)
{
    addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    addRecord(kB, EPRecordTypeCall, 1.2, 1200);
    addRecord(kC, EPRecordTypeCall, 1.2, 1200);
    // A is deleted while its credentials are asked for, C while it waits in the queue.
    server->route("file/permission/apply", [this](const nlohmann::json& param) {
        // The handler deletes both A and C the first time a credential request names kA, then
        // answers as usual.
        if (param.dump().find(kA) != std::string::npos) {
            store().deleteRecord(kA);
            store().deleteRecord(kC);
        }
        return usualAnswer("file/permission/apply", param);
    });
    runBackup();

    EXPECT_FALSE(stored(kA));
    EXPECT_FALSE(stored(kC));
    EXPECT_EQ(stored(kB)->commitState, EPRecordUploadStateSynced);
    // A's sequence runs to 3 before ending at 4; C goes straight from 1 to 4.
    EXPECT_EQ(recorder->states[kA], states({1, 2, 3, 4}));
    EXPECT_EQ(recorder->states[kC], states({1, 4}));
    // The sync of A was never sent: the record is gone.
    EXPECT_EQ(paramsSentTo("transfer/upload/sync").size(), 1u);
}

TEST_F(Uploader, DoesNothingWhileAutomaticBackupIsOff)
{
    addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    setAutoBackup(false);
    const size_t linesBefore = logLines().size();
    uploader().checkUnUploadRecords();
    // Gives the event loop 100 ms with a condition that never holds, so deferred work would have
    // time to show.
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(uploader().queuedRecordIds().empty());
    EXPECT_TRUE(server->requests().empty());
    // No new log line, not even the count that a run logs.
    EXPECT_EQ(logLines().size(), linesBefore);
    EXPECT_EQ(stored(kA)->commitState, EPRecordUploadStateNone);
}

TEST_F(Uploader, EmptyRunLogsTheCountAndAnEmptyQueue)
{
    // Even with nothing to back up, the run logs a count of 0 and the empty queue.
    runBackup();
    EXPECT_TRUE(logContains("开启自动备份时 查询到未上传记录数量 0"));
    EXPECT_TRUE(logContains("Empty Queue....."));
}

// A run cut short by quitting: the launch repair marks what was running, and the next
// run picks the records up again, reusing the space granted before.
TEST_F(Uploader, ARestartResumesRecordsLeftHalfWay)
{
    // kA is saved halfway, with space granted through oss_id and oss_path and its audio uploaded;
    // kB is saved as still uploading.
    auto a = addRecord(kA, EPRecordTypeCall, 1.2, 1200);
    a->oss_id = std::string("oss-") + kA + "_mixed.mp3";
    a->oss_path = std::string("call_record/10001/") + kA + "_mixed.mp3";
    store().saveCloudStorageInfoWithModel(*a);
    a->commitState = EPRecordUploadStateAudioUploaded;
    store().saveCommitStateWithModel(*a);
    auto b = addRecord(kB, EPRecordTypeCall, 1.2, 1200);
    b->commitState = EPRecordUploadStateUploading;
    store().saveCommitStateWithModel(*b);

    store().fixCloudOperateStateOnNextLaunch();
    EXPECT_EQ(stored(kA)->commitState, EPRecordUploadStateAudioUploadedSyncCut);
    EXPECT_EQ(stored(kB)->commitState, EPRecordUploadStateFailed);
    // A fresh uploader after the repair; the delegate is attached again after the reset, as in
    // SetUp.
    KitRecordUploader::resetForTesting();
    uploader().setDelegate(recorder);
    runBackup();

    // kA needs only credentials and sync since its space was kept; kB, marked failed by the
    // repair, goes through all three.
    EXPECT_EQ(pathsSent(), (std::vector<std::string>{"file/permission/apply", "transfer/upload/sync",
                                                     "cloudspace/permission/apply", "file/permission/apply",
                                                     "transfer/upload/sync"}));
    EXPECT_EQ(stored(kA)->commitState, EPRecordUploadStateSynced);
    EXPECT_EQ(stored(kB)->commitState, EPRecordUploadStateSynced);
}
