/*
 * Tests the audio download helper against a fake download server and a fake transfer/detail route.
 * The cases cover submitting and queueing, resuming or restarting with Range, partial files after
 * failures, cancelling, throttled progress, and how a cloud detail is imported into the record
 * store. The Downloads fixture adds cloud records whose audio the download server holds and whose
 * detail is filed under the cloud id. It records every state and progress change the helper
 * publishes, and it waits for the helper to be idle. Tests with several cases rebuild the fixture
 * with TearDown and SetUp for each case.
 */
#include "CloudTestSupport.h"

#include "base/Environment.h"
#include "fakes/FakeDownloadServer.h"
#include "network/download/EPDownloadhelper.h"
#include "foundation/audio/AudioFilePaths.h"
#include "foundation/records/RecordStoreFixture.h"

#include <filesystem>

using cloudtest::CloudTest;
using cloudtest::kA;
using cloudtest::kB;
using cloudtest::kC;
using Reply = FakeBusinessApi::Reply;

namespace {

// The update time every detail reports; a successful first import stores it as both update times.
constexpr uint64_t kUpdateTime = 1700000100000;

// Compares file contents without printing megabytes of bytes on a mismatch.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    // On a mismatch only the sizes and the first differing offset are reported.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at byte " << first;
}

QByteArray audioBytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
}

class Downloads : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        // The helper is a shared instance, so its queue and state are cleared for each test.
        EPDownloadhelper::resetForTesting();
        stateChanges.clear();
        progressChanges.clear();
        files = std::make_unique<FakeDownloadServer>();
        ASSERT_TRUE(files->listen());
        // A 5-second timeout bounds how long a stalled fake answer can hold up a test.
        helper().setRequestTimeoutForTesting(std::chrono::seconds(5));
        server->route("transfer/detail", [this](const nlohmann::json& param) {
            // The route looks the detail up by the request's record_id, which is the cloud id; an
            // unknown id gets a failure reply.
            const auto found = details.find(param.value("record_id", ""));
            if (found == details.end())
                return Reply::failure("010500", "记录不存在");
            return Reply::success(found->second);
        });
        // Every published change is kept in arrival order, so tests can check the sequence for
        // each record.
        m_subscriptions.push_back(helper().downloadStateChangeSubject.subscribe(
            [this](const EPDownloadhelper::StateChange& change) { stateChanges.push_back(change); }));
        m_subscriptions.push_back(helper().downloadProgressSubject.subscribe(
            [this](const EPDownloadhelper::Progress& progress) { progressChanges.push_back(progress); }));
    }
    void TearDown() override
    {
        // The subscriptions are disposed before the helper is reset, so nothing is appended during
        // teardown.
        for (auto& subscription : m_subscriptions)
            subscription.dispose();
        EPDownloadhelper::resetForTesting();
        files.reset();
        CloudTest::TearDown();
    }

    EPDownloadhelper& helper() { return EPDownloadhelper::shared(); }

    // A record listed from the cloud (origin 1) whose audio the download server holds.
    EPRecordModelPtr addCloudRecord(const std::string& id, uint64_t recordType, const QByteArray& audio)
    {
        auto record = std::make_shared<EPRecordModel>();
        record->recordId = id;
        record->title = "云端 " + id;
        record->createTime = std::stoull(id);
        record->recordType = recordType;
        // Origin 1 marks a record listed from the cloud; the tests expect a finished download to
        // change it to 2.
        record->orginType = 1;
        record->userId = "10001";
        record->cloud_id = "cloud-" + id;
        record->fileSize = uint64_t(audio.size());
        // The URL points at the fake download server, which is given the same bytes under that
        // path.
        record->audioDownloadURL = files->url("/audio/" + id + ".mp3");
        files->setFile("/audio/" + id + ".mp3", audio);
        EXPECT_TRUE(store().insertNewRecord(*record));
        // Filed under the cloud id, the key the transfer/detail route looks up.
        details[*record->cloud_id] = {
            {"app_record_id", id},
            {"record_id", *record->cloud_id},
            {"update_time", kUpdateTime},
            {"record_type", recordType},
            {"title", "云端标题 " + id},
            {"create_time", record->createTime},
            {"url", *record->audioDownloadURL},
            {"file_size", audio.size()},
            {"text_section_list",
             {{{"sentence_id", id + "-1"}, {"content", "第一句"}, {"start_time", 0}, {"source", "speaker"}},
              {{"sentence_id", id + "-2"}, {"content", "第二句"}, {"start_time", 900}, {"source", "mic"}}}},
        };
        // Returns the record as the store reads it back, not the object built here.
        return store().fetchRecordById(id);
    }

    int submit(const EPRecordModelPtr& record)
    {
        // Stays -1 if the helper has not called back by the time submitDownloadTask returns, since
        // the code is read straight away.
        int code = -1;
        helper().submitDownloadTask(record, [&code](int c) { code = c; });
        return code;
    }
    void waitIdle()
    {
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return helper().isIdle(); }, std::chrono::seconds(30)));
    }
    std::string localFile(const std::string& id, const char* folder = EPRecordModel::kCallAudioFolder)
    {
        // The local file is the record id with .mp3 in the given folder, the call folder by
        // default.
        return base::Environment::containerPath(std::string(folder) + "/" + id + ".mp3");
    }
    std::vector<uint64_t> statesOf(const std::string& id) const
    {
        std::vector<uint64_t> states;
        for (const auto& [state, recordId] : stateChanges)
            if (recordId == id)
                states.push_back(state);
        return states;
    }
    std::vector<std::string> downloadPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& served : files->requests())
            paths.push_back(served.path);
        return paths;
    }

    std::unique_ptr<FakeDownloadServer> files;
    std::map<std::string, nlohmann::json> details;
    std::vector<EPDownloadhelper::StateChange> stateChanges;
    std::vector<EPDownloadhelper::Progress> progressChanges;

private:
    std::vector<base::rx::Disposable> m_subscriptions;
};

} // namespace

TEST_F(Downloads, DownloadsAudioAndImportsTheDetail)
{
    const QByteArray audio = audioBytes(40000, 1);
    auto record = addCloudRecord(kA, EPRecordTypeCall, audio);
    // 0 means the submission was accepted.
    EXPECT_EQ(submit(record), 0);
    waitIdle();

    EXPECT_TRUE(sameBytes(testsupport::readFile(localFile(kA)), audio.toStdString()));
    ASSERT_EQ(files->requests().size(), 1u);
    // The helper asks for the identity encoding, and a fresh download sends no Range header.
    EXPECT_EQ(files->requests()[0].acceptEncoding, "identity");
    EXPECT_FALSE(files->requests()[0].range.has_value());
    // 2 then 4 is the sequence every successful download in this file shows.
    EXPECT_EQ(statesOf(kA), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(progressChanges.back(), (EPDownloadhelper::Progress{1.0, kA}));

    const auto stored = store().fetchRecordById(kA);
    EXPECT_EQ(stored->fetchState, EPRecordFetchStateDownloaded);
    // The origin changes from 1 to 2 once the audio is stored locally.
    EXPECT_EQ(stored->orginType, 2u);
    // For a call, the downloaded MP3 becomes the speaker audio path.
    EXPECT_EQ(stored->speakerAudioPath, std::string(EPRecordModel::kCallAudioFolder) + "/" + kA + ".mp3");
    // First import: the cloud record is stored whole, keeping the local audio and states.
    EXPECT_EQ(stored->title, std::string("云端标题 ") + kA);
    EXPECT_EQ(stored->lastUpdateTime, kUpdateTime);
    EXPECT_EQ(stored->cloudLastUpdateTime, kUpdateTime);
    const auto sentences = store().fetchAllSetenceByRecordId(kA);
    ASSERT_EQ(sentences.size(), 2u);
    EXPECT_EQ(sentences[0]->content, "第一句");
}

TEST_F(Downloads, ResumesOrRestartsAPartialFile)
{
    struct Case {
        const char* name;
        FakeDownloadServer::Mode mode;
        int partialBytes;
        bool partialIsGarbage; // bytes that are not the start of the served file
        const char* rangeSent;
        std::vector<int> statuses;
    };
    // Each case gives the server's mode, what is on disk beforehand, the Range the first request
    // must carry and the statuses served in order.
    const Case cases[] = {
        {"resumed with 206", FakeDownloadServer::Mode::normal, 12000, false, "bytes=12000-", {206}},
        {"range ignored: restarted, not appended", FakeDownloadServer::Mode::ignoreRange, 12000, true,
         "bytes=12000-", {200}},
        {"range not satisfiable: restarted once", FakeDownloadServer::Mode::rangeNotSatisfiable, 12000, true,
         "bytes=12000-", {416, 200}},
        {"local file longer than the server's", FakeDownloadServer::Mode::normal, 50000, true, "bytes=50000-",
         {416, 200}},
        {"empty local file: no range", FakeDownloadServer::Mode::normal, 0, false, nullptr, {200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the fixture gives each case a fresh store, a fresh server and empty
        // recordings.
        TearDown();
        SetUp();
        const QByteArray audio = audioBytes(40000, 2);
        auto record = addCloudRecord(kA, EPRecordTypeMedia, audio);
        const std::string path = localFile(kA, EPRecordModel::kA2DPAudioFolder);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Appending to garbage bytes would spoil the file, so a matching result proves the
        // download restarted from zero.
        testsupport::writeFile(path, c.partialIsGarbage ? std::string(size_t(c.partialBytes), 'x')
                                                        : audio.left(c.partialBytes).toStdString());
        files->setMode(c.mode);
        submit(record);
        waitIdle();

        EXPECT_TRUE(sameBytes(testsupport::readFile(path), audio.toStdString()));
        EXPECT_EQ(store().fetchRecordById(kA)->fetchState, EPRecordFetchStateDownloaded);
        ASSERT_FALSE(files->requests().empty());
        EXPECT_EQ(files->requests()[0].range, c.rangeSent ? std::optional<std::string>(c.rangeSent) : std::nullopt);
        std::vector<int> statuses;
        for (const auto& served : files->requests())
            statuses.push_back(served.status);
        // With 50000 bytes on disk and only 40000 served, bytes=50000- is answered with 416 and
        // one whole 200 download follows; an empty file sends no Range at all.
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(progressChanges.back(), (EPDownloadhelper::Progress{1.0, kA}));
    }
}

TEST_F(Downloads, ACompleteLocalFileIsNotFetchedAgain)
{
    const QByteArray audio = audioBytes(30000, 3);
    auto a = addCloudRecord(kA, EPRecordTypeMic, audio);
    auto b = addCloudRecord(kB, EPRecordTypeMic, audioBytes(2000, 4));
    // A's file is already complete on disk, the same size as the record's fileSize.
    const std::string path = localFile(kA, EPRecordModel::kMicAudioFolder);
    testsupport::writeFile(path, audio.toStdString());
    submit(a);
    submit(b);
    waitIdle();

    // Only B's audio is requested; A is not fetched again.
    EXPECT_EQ(downloadPaths(), (std::vector<std::string>{std::string("/audio/") + kB + ".mp3"}));
    EXPECT_EQ(statesOf(kA), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(store().fetchRecordById(kA)->micAudioPath, std::string(EPRecordModel::kMicAudioFolder) + "/" + kA + ".mp3");
    EXPECT_EQ(store().fetchRecordById(kB)->fetchState, EPRecordFetchStateDownloaded);
    // The details of both records are still fetched.
    EXPECT_EQ(server->requestsFor("transfer/detail").size(), 2u);
}

TEST_F(Downloads, ADroppedConnectionKeepsThePartialFileForTheNextTry)
{
    struct Case {
        const char* name;
        FakeDownloadServer::Mode mode;
        int servedBytes; // what the server holds of the record's 200000 bytes
    };
    // Each case leaves fewer bytes on disk than the record's 200000: a drop mid-body, a clean
    // close after a third with no length, or a complete answer holding a 150000-byte file.
    const Case cases[] = {
        {"closed half way through a promised length", FakeDownloadServer::Mode::dropHalfway, 200000},
        {"closed cleanly after a third, no length promised", FakeDownloadServer::Mode::shortWithoutLength, 200000},
        {"a whole answer of a shorter file than the record's", FakeDownloadServer::Mode::normal, 150000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const QByteArray audio = audioBytes(200000, 5);
        auto record = addCloudRecord(kA, EPRecordTypeCall, audio);
        // The server gets only servedBytes of the audio while the record still claims 200000.
        files->setFile("/audio/" + std::string(kA) + ".mp3", audio.left(c.servedBytes));
        files->setMode(c.mode);
        EXPECT_EQ(submit(record), 0);
        waitIdle();

        EXPECT_EQ(statesOf(kA), (std::vector<uint64_t>{2, 3}));
        const auto stored = store().fetchRecordById(kA);
        EXPECT_EQ(stored->fetchState, EPRecordFetchStateFailed);
        EXPECT_NE(stored->orginType, 2u) << "a short file is not the record's audio";
        const std::string partial = testsupport::readFile(localFile(kA));
        EXPECT_GT(partial.size(), 0u);
        EXPECT_LT(partial.size(), size_t(audio.size()));
        // What is kept must be an exact prefix of the audio, so resuming from its end gives the
        // right file.
        EXPECT_TRUE(sameBytes(partial, audio.left(qsizetype(partial.size())).toStdString()));

        // Submitted again, it is not taken for downloaded: it resumes from the partial file.
        files->setFile("/audio/" + std::string(kA) + ".mp3", audio);
        files->setMode(FakeDownloadServer::Mode::normal);
        EXPECT_EQ(submit(store().fetchRecordById(kA)), 0);
        waitIdle();
        // The second try asks for the rest, starting at the partial file's length, and gets 206.
        EXPECT_EQ(files->requests().back().range, "bytes=" + std::to_string(partial.size()) + "-");
        EXPECT_EQ(files->requests().back().status, 206);
        EXPECT_TRUE(sameBytes(testsupport::readFile(localFile(kA)), audio.toStdString()));
        EXPECT_EQ(store().fetchRecordById(kA)->fetchState, EPRecordFetchStateDownloaded);
    }
}

TEST_F(Downloads, CancelRemovesThePartialFileAndTheQueueGoesOn)
{
    auto a = addCloudRecord(kA, EPRecordTypeCall, audioBytes(100000, 6));
    auto b = addCloudRecord(kB, EPRecordTypeCall, audioBytes(3000, 7));
    files->setMode(FakeDownloadServer::Mode::trickle);
    // 1000 bytes every 10 ms makes the 100000-byte file take about a second, which leaves time to
    // cancel.
    files->setTrickle(1000, std::chrono::milliseconds(10));
    submit(a);
    submit(b);
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return std::filesystem::exists(localFile(kA)) && std::filesystem::file_size(localFile(kA)) > 3000; }));
    helper().cancelCurrentTask();
    // Checked right after the call: cancelling has already removed the partial file and published
    // 0.0 progress.
    EXPECT_FALSE(std::filesystem::exists(localFile(kA)));
    EXPECT_EQ(progressChanges.back(), (EPDownloadhelper::Progress{0.0, kA}));
    // B is then served normally, which shows the queue goes on after a cancel.
    files->setMode(FakeDownloadServer::Mode::normal);
    waitIdle();

    // A cancelled record goes back to no fetch state, not to failed.
    EXPECT_EQ(store().fetchRecordById(kA)->fetchState, EPRecordFetchStateNone);
    EXPECT_EQ(store().fetchRecordById(kB)->fetchState, EPRecordFetchStateDownloaded);
    EXPECT_FALSE(std::filesystem::exists(localFile(kA)));
}

// One download at a time, and nothing that goes wrong with one stops the others.
TEST_F(Downloads, EveryFailureEndsItsTaskAndTheNextStarts)
{
    // 404, and its detail request fails as well.
    auto notFound = addCloudRecord(kA, EPRecordTypeCall, audioBytes(1000, 8));
    // Changed only on the submitted object; the stored record keeps its original URL.
    notFound->audioDownloadURL = files->url("/audio/missing.mp3");
    details.erase("cloud-" + std::string(kA));
    auto badUrl = addCloudRecord(kB, EPRecordTypeCall, audioBytes(1000, 9));
    badUrl->audioDownloadURL = "ftp:/\\not a url";
    // Its detail answers "no change".
    auto noChange = addCloudRecord(kC, EPRecordTypeCall, audioBytes(1000, 10));
    // An update_time of 0 still ends in the success sequence 2 then 4.
    details["cloud-" + std::string(kC)]["update_time"] = 0;
    // An id that is not digits never names a file.
    const std::string unsafeId = "../../../.ssh/1700000000004";
    // A copy, so changing its id leaves the stored record alone; the submitted id then holds path
    // separators.
    auto unsafe = std::make_shared<EPRecordModel>(*addCloudRecord("1700000000004", EPRecordTypeCall, audioBytes(10, 1)));
    unsafe->recordId = unsafeId;
    // Its local file cannot be read (a folder stands in its place).
    auto unreadable = addCloudRecord("1700000000006", EPRecordTypeCall, audioBytes(1000, 12));
    // A folder at the record's file path keeps that path from being read as a file.
    std::filesystem::create_directories(localFile("1700000000006"));
    auto good = addCloudRecord("1700000000005", EPRecordTypeMedia, audioBytes(5000, 11));

    // Every submission is accepted; failures show only in the published states.
    for (const auto& record : {notFound, badUrl, noChange, unsafe, unreadable, good})
        EXPECT_EQ(submit(record), 0);
    waitIdle();

    EXPECT_EQ(statesOf(kA), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(statesOf(kB), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(statesOf(kC), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(statesOf(unsafeId), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(statesOf("1700000000006"), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(statesOf("1700000000005"), (std::vector<uint64_t>{2, 4}));
    EXPECT_FALSE(std::filesystem::exists(home() + "/.ssh"));
    // Neither the home nor the parent of the data directory gains a .ssh folder from the id with
    // separators.
    EXPECT_FALSE(std::filesystem::exists(base::Environment::dataDirectory() + "/../.ssh"));
    EXPECT_TRUE(logContains("record id or type cannot name an audio file, refused"));
    // One record at a time: each record's changes all came before the next record's.
    std::vector<std::string> order;
    // Collapsing consecutive repeats of an id turns the state changes into the order records were
    // worked on; changes with an empty id are skipped.
    for (const auto& [state, id] : stateChanges)
        if (!id.empty() && (order.empty() || order.back() != id))
            order.push_back(id);
    // Each record appears once, in submission order, so no two downloads interleaved.
    EXPECT_EQ(order, (std::vector<std::string>{kA, kB, kC, unsafeId, "1700000000006", "1700000000005"}));
}

TEST_F(Downloads, SubmissionsThatNeedNoDownload)
{
    auto done = addCloudRecord(kA, EPRecordTypeCall, audioBytes(100, 1));
    // Set on the submitted object only; a record already marked downloaded is accepted with 0 and
    // not queued.
    done->fetchState = EPRecordFetchStateDownloaded;
    EXPECT_EQ(submit(done), 0);
    auto noAddress = addCloudRecord(kB, EPRecordTypeCall, audioBytes(100, 2));
    noAddress->audioDownloadURL = "";
    // An empty address is refused with code 2, and nothing is queued.
    EXPECT_EQ(submit(noAddress), 2);
    EXPECT_TRUE(helper().queuedRecordIds().empty());

    auto trickled = addCloudRecord(kC, EPRecordTypeCall, audioBytes(5000, 3));
    files->setMode(FakeDownloadServer::Mode::trickle);
    EXPECT_EQ(submit(trickled), 0);
    // Submitting the same record while it is queued or running does not add it a second time, and
    // only one request is served.
    EXPECT_EQ(submit(store().fetchRecordById(kC)), 0); // the same record again
    EXPECT_EQ(helper().queuedRecordIds(), (std::vector<std::string>{kC}));
    waitIdle();
    EXPECT_EQ(files->requests().size(), 1u);
}

TEST_F(Downloads, ProgressGoesOutAtAMeasuredRate)
{
    auto record = addCloudRecord(kA, EPRecordTypeCall, audioBytes(60000, 12));
    files->setMode(FakeDownloadServer::Mode::trickle);
    // 60000 bytes in 500-byte pieces every 5 ms is 120 pieces over at least 600 ms.
    files->setTrickle(500, std::chrono::milliseconds(5)); // 120 pieces
    const auto started = std::chrono::steady_clock::now();
    submit(record);
    waitIdle();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    std::vector<double> fractions;
    for (const auto& [fraction, id] : progressChanges)
        if (id == kA)
            fractions.push_back(fraction);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    // The fractions never go backwards.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // There may be at most one progress update per kProgressInterval of elapsed time, plus two.
    // The count also stays under 60 for the 120 pieces, so progress is not sent for every piece.
    EXPECT_LE(fractions.size(), size_t(elapsed / EPDownloadhelper::kProgressInterval) + 2);
    EXPECT_LT(fractions.size(), 60u);
}

TEST_F(Downloads, TheTranscriptIsReplacedInOneTransaction)
{
    auto record = addCloudRecord(kA, EPRecordTypeCall, audioBytes(100, 1));
    addSentence(kA, "old-1", "旧的一句", 0);
    addSentence(kA, "old-2", "旧的两句", 500);
    // The second cloud sentence cannot be stored.
    recordstore::rawExec(store().filePath(), "CREATE TRIGGER refuse BEFORE INSERT ON t_call_sentence "
                                   "WHEN NEW.content = '第二句' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    std::optional<bool> outcome;
    helper().downloadDetail(record, [&](bool success) { outcome = success; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    auto kept = store().fetchAllSetenceByRecordId(kA);
    // Both old sentences survive, so removing the old transcript was rolled back together with the
    // failed insert.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->sentenceId, "old-1");
    // The record's update time was not written either and is still 0.
    EXPECT_EQ(store().fetchRecordById(kA)->lastUpdateTime, 0u);

    recordstore::rawExec(store().filePath(), "DROP TRIGGER refuse");
    outcome.reset();
    helper().downloadDetail(record, [&](bool success) { outcome = success; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    const auto replaced = store().fetchAllSetenceByRecordId(kA);
    ASSERT_EQ(replaced.size(), 2u);
    // With the trigger dropped, the cloud sentences replace the old ones in order.
    EXPECT_EQ(replaced[1]->sentenceId, std::string(kA) + "-2");
}

TEST_F(Downloads, DetailImportsThatStoreNothing)
{
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    // Each change must leave the import storing nothing and reporting failure.
    const Case cases[] = {
        {"no update time", [](nlohmann::json& d) { d.erase("update_time"); }},
        {"content still being made", [](nlohmann::json& d) { d["state"] = 1; }},
        {"no record id", [](nlohmann::json& d) { d.erase("app_record_id"); }},
        {"unknown record", [](nlohmann::json& d) { d["record_id"] = "elsewhere"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto record = addCloudRecord(kA, EPRecordTypeCall, audioBytes(100, 1));
        addSentence(kA, "old-1", "旧的一句", 0);
        auto detail = details["cloud-" + std::string(kA)];
        c.change(detail);
        details.clear();
        // Filed under its own record_id, so in the unknown-record case the detail answers only a
        // request for that other id.
        details[detail.value("record_id", "cloud-" + std::string(kA))] = detail;
        std::optional<bool> outcome;
        helper().downloadDetail(record, [&](bool success) { outcome = success; });
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
        EXPECT_FALSE(*outcome);
        // The one local sentence is still the only one.
        EXPECT_EQ(store().fetchAllSetenceByRecordId(kA).size(), 1u);
    }
}

TEST_F(Downloads, ALaterImportUpdatesOnlyTheDetailFields)
{
    auto record = addCloudRecord(kA, EPRecordTypeCall, audioBytes(100, 1));
    // A nonzero update time makes this a later import rather than the first one.
    record->lastUpdateTime = 5;
    record->subtitle = "本地摘要";
    record->commitState = EPRecordUploadStateSynced;
    // Writes the changed fields to the store before the import runs.
    ASSERT_TRUE(store().insertNewRecord(*record));
    std::optional<bool> outcome;
    helper().downloadDetail(record, [&](bool success) { outcome = success; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    const auto stored = store().fetchRecordById(kA);
    EXPECT_EQ(stored->title, std::string("云端标题 ") + kA);
    EXPECT_EQ(stored->lastUpdateTime, kUpdateTime);
    // Fields outside the detail keep their local values.
    EXPECT_EQ(stored->subtitle, "本地摘要");
    EXPECT_EQ(stored->commitState, EPRecordUploadStateSynced);
}

TEST_F(Downloads, ADeletedRecordIsNotBroughtBackByItsDetail)
{
    auto record = addCloudRecord(kA, EPRecordTypeCall, audioBytes(100, 1));
    // The record is deleted before its detail arrives.
    store().deleteRecord(kA);
    std::optional<bool> outcome;
    helper().downloadDetail(record, [&](bool success) { outcome = success; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    // The detail neither recreates the record nor stores sentences for it.
    EXPECT_FALSE(store().fetchRecordById(kA));
    EXPECT_TRUE(store().fetchAllSetenceByRecordId(kA).empty());
}

TEST_F(Downloads, OfflineTranscriptsSwitchTheRecordToItsMp3Files)
{
    // A local call record with 0.2 s of WAV audio and a duration of 200.
    auto record = addRecord(kA, EPRecordTypeCall, 0.2, 200);
    record->cloud_id = "cloud-" + std::string(kA);
    store().saveUploadStateWithModel(*record);
    // had_offline is true and the transcript is empty.
    details[*record->cloud_id] = {{"app_record_id", kA}, {"record_id", *record->cloud_id}, {"update_time", kUpdateTime},
                                  {"had_offline", true}, {"record_type", 0}, {"text_section_list", nlohmann::json::array()}};
    // Only the far end has its MP3 beside the WAV.
    testsupport::writeFile(AudioFilePaths::mp3PathForWavPath(record->absoluteOtherAudioPath()), "mp3");
    std::optional<bool> outcome;
    helper().downloadDetail(store().fetchRecordById(kA), [&](bool success) { outcome = success; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);

    const auto stored = store().fetchRecordById(kA);
    // The expectations show the other audio path is the speaker file: it switches to its MP3 while
    // the mic stays WAV.
    EXPECT_EQ(stored->speakerAudioPath, std::string(EPRecordModel::kCallAudioFolder) + "/" + kA + "_speaker.mp3");
    EXPECT_EQ(stored->micAudioPath, std::string(EPRecordModel::kCallAudioFolder) + "/" + kA + "_mic.wav");
    // The speaker WAV that the MP3 replaced is removed, and the mic WAV is kept.
    EXPECT_FALSE(std::filesystem::exists(record->absoluteOtherAudioPath()));
    EXPECT_TRUE(std::filesystem::exists(record->absoluteMicAudioPath()));
    EXPECT_EQ(stored->backgroundRecState, 9u);
}
