/*
 * Tests KitCloudListSync, which first asks transfer/record/sync/info for a sync time. If that time
 * equals the stored cloudLastUpdateTime, no list is read; a failed answer does not stop the
 * reading. Otherwise transfer/list is read in pages of 50, and each later request carries the
 * timestamp of the previous page's last record. The whole list is merged into the local store, and
 * cloud records missing from it are deleted along with their audio. Only a complete, successful
 * reading stores the new sync time. The fixture counts finished runs through onEnded and collects
 * page errors through onPageFailed.
 */
#include "screens/ScreensFixture.h"

#include "base/Environment.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/recordlist/KitCloudListSync.h"

#include <filesystem>
#include <fstream>

using namespace screenstest;

namespace {

// cloudList gives record i the stamp kNewest - i * 1000, so every list runs newest first with
// records 1000 apart.
constexpr uint64_t kNewest = 1'760'000'000'000;

class CloudListSyncTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        sync = std::make_unique<KitCloudListSync>();
        // With no end delay, onEnded fires as soon as a run finishes, so waiting on it does not
        // add time to each test.
        sync->setEndDelay(std::chrono::milliseconds(0));
        // runSync compares this count with its value before the call, so it also works for a
        // second run in the same test.
        sync->onEnded = [this] { ++ended; };
        sync->onPageFailed = [this](const std::string& message) { failures.push_back(message); };
    }
    void TearDown() override
    {
        sync.reset();
        ScreensTest::TearDown();
    }

    // For example, cloudList(3, 2) gives c2, c3 and c4 with stamps kNewest - 2000, kNewest - 3000
    // and kNewest - 4000, titled with the same numbers.
    std::vector<nlohmann::json> cloudList(size_t count, size_t first = 0)
    {
        std::vector<nlohmann::json> list;
        for (size_t i = first; i < first + count; ++i)
            list.push_back(cloudRecord("c" + std::to_string(i), kNewest - i * 1000, "云端 " + std::to_string(i)));
        return list;
    }
    std::vector<std::string> requestedStamps() const
    {
        std::vector<std::string> stamps;
        // A request that carries no timestamp field shows up as "?", so it can be told apart from
        // the first page's request.
        for (const auto& request : server->requestsFor("transfer/list"))
            stamps.push_back(request.body["param"].value("timestamp", std::string("?")));
        return stamps;
    }
    void runSync()
    {
        const int before = ended;
        // Each run starts with the sync-info request, which the tests script before calling
        // runSync.
        sync->requestCloutUpdateTime();
        ASSERT_TRUE(waitFor([&] { return ended > before; }));
    }
    static void setStamp(int64_t stamp)
    {
        UserAccountManager::shared().updateAppSetting([stamp](AppSetting& s) { s.cloudLastUpdateTime = stamp; });
    }
    static int64_t stamp() { return UserAccountManager::shared().appSetting().cloudLastUpdateTime; }
    static EPPhoneCallPersistenceManager& store() { return EPPhoneCallPersistenceManager::sharedManager(); }

    std::unique_ptr<KitCloudListSync> sync;
    int ended = 0;
    std::vector<std::string> failures;
};

// Puts a small file at the record's audio path, creating the folders first, so a later check can
// show the merge deleted it.
std::string writeAudio(const std::string& relative)
{
    const std::string path = base::Environment::containerPath(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "RIFF";
    return path;
}

TEST_F(CloudListSyncTest, MergesAWholeListReadInPages)
{
    server->script("transfer/record/sync/info", FakeBusinessApi::Reply::success({{"sync_time", 777}}));
    auto list = cloudList(120);
    serveCloudList(list);
    // Known locally: cloud fields are refreshed, local ones kept.
    auto known = addRecord("c5", "本地标题", kNewest - 5000, 2);
    // Gone from the cloud: removed with its audio. Local only: kept.
    auto gone = addRecord("g1", "云端已删", kNewest - 999'000, 2, 1);
    // The audio path is saved in the store so the removal of g1 has a file to delete with it.
    gone->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/g1.wav";
    store().saveCloudAudioPathWithModel(*gone);
    const std::string goneAudio = writeAudio(*gone->speakerAudioPath);
    addRecord("local1", "只在本地", kNewest - 998'000, 0);

    runSync();

    // With 120 records the first page has no stamp. The second page starts from c49 at kNewest -
    // 49000, and the third from c99 at kNewest - 99000. The third page holds 20 records, fewer
    // than 50, so no fourth request is made.
    EXPECT_EQ(requestedStamps(), (std::vector<std::string>{"", std::to_string(kNewest - 49'000),
                                                            std::to_string(kNewest - 99'000)}));
    for (const auto& request : server->requestsFor("transfer/list"))
        EXPECT_EQ(request.body["param"].value("page_size", 0), 50);
    auto fresh = store().fetchRecordById("c0");
    ASSERT_TRUE(fresh);
    // c0 was unknown locally and takes type 1 from the cloud. c5 keeps the type 2 it was added
    // with, but its title is replaced by the cloud's.
    EXPECT_EQ(fresh->orginType, 1u);
    EXPECT_FALSE(fresh->isNewRecord);
    EXPECT_EQ(fresh->title, std::string("云端 0"));
    auto updated = store().fetchRecordById("c5");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->title, std::string("云端 5"));
    EXPECT_EQ(updated->orginType, 2u);
    EXPECT_FALSE(store().fetchRecordById("g1"));
    EXPECT_FALSE(std::filesystem::exists(goneAudio));
    EXPECT_TRUE(store().fetchRecordById("local1"));
    // The count is 120 cloud records plus local1, with g1 removed: 121.
    EXPECT_EQ(store().fetchAllRecord(false).size(), 121u);
    // The stamp is the server's sync_time of 777, stored only after every page was read.
    EXPECT_EQ(stamp(), 777);
    EXPECT_FALSE(sync->isFecthingCloudList());
}

TEST_F(CloudListSyncTest, UnchangedSyncTimeReadsNoPage)
{
    setStamp(555);
    // The sync time equals the stored stamp, so the run ends without reading a single page.
    server->script("transfer/record/sync/info", FakeBusinessApi::Reply::success({{"sync_time", 555}}));
    runSync();
    EXPECT_TRUE(server->requestsFor("transfer/list").empty());
}

TEST_F(CloudListSyncTest, FailedSyncTimeStillReadsTheList)
{
    setStamp(555);
    // A failed sync-info answer still lets one page be read and merged, but there is no new time
    // to store, so the stamp stays at 555.
    server->script("transfer/record/sync/info", FakeBusinessApi::Reply::failure("100001", "忙"));
    serveCloudList(cloudList(3));
    runSync();
    EXPECT_EQ(server->requestsFor("transfer/list").size(), 1u);
    EXPECT_TRUE(store().fetchRecordById("c2"));
    EXPECT_EQ(stamp(), 555);
}

TEST_F(CloudListSyncTest, FailedPageChangesNothingAndKeepsTheStamp)
{
    setStamp(5);
    server->script("transfer/record/sync/info", FakeBusinessApi::Reply::success({{"sync_time", 9}}));
    auto list = cloudList(120);
    serveCloudList(list);
    auto gone = addRecord("g1", "云端已删", kNewest - 999'000, 2);
    // The second page fails.
    server->route("transfer/list", [list](const nlohmann::json& param) {
        if (param.value("timestamp", std::string()).empty()) {
            nlohmann::json page = nlohmann::json::array();
            for (size_t i = 0; i < 50; ++i)
                page.push_back(list[i]);
            return FakeBusinessApi::Reply::success({{"data_list", page}});
        }
        return FakeBusinessApi::Reply::failure("200001", "列表读取失败");
    });

    runSync();

    EXPECT_EQ(failures, std::vector<std::string>{"列表读取失败"});
    // Merging waits for the whole list, so even c0 from the good first page is not stored, and g1
    // is not deleted on the strength of a partial listing.
    EXPECT_FALSE(store().fetchRecordById("c0"));
    EXPECT_TRUE(store().fetchRecordById("g1"));
    EXPECT_EQ(stamp(), 5);
    EXPECT_FALSE(sync->isFecthingCloudList());
}

TEST_F(CloudListSyncTest, ExactlyOnePageAsksOnceMoreAndEndsOnTheEmptyPage)
{
    serveCloudList(cloudList(50));
    runSync();
    // A full page of 50 may not be the last, so the sync asks again from c49. The second request
    // brings no records, and that ends the paging.
    EXPECT_EQ(requestedStamps(), (std::vector<std::string>{"", std::to_string(kNewest - 49'000)}));
    EXPECT_EQ(store().fetchAllRecord(false).size(), 50u);
}

// A server that ignores the stamp answers the same page forever: the reading stops, the
// records it brought are merged, and nothing is deleted on the strength of that listing.
TEST_F(CloudListSyncTest, RepeatedPageEndsThePagingWithoutDeleting)
{
    server->script("transfer/record/sync/info", FakeBusinessApi::Reply::success({{"sync_time", 42}}));
    auto list = cloudList(50);
    server->route("transfer/list", [list](const nlohmann::json&) {
        return FakeBusinessApi::Reply::success({{"data_list", list}});
    });
    addRecord("g1", "不在这一页", kNewest - 999'000, 2);

    runSync();

    // Two requests show that the repeated page stops the paging instead of looping.
    EXPECT_EQ(server->requestsFor("transfer/list").size(), 2u);
    EXPECT_TRUE(store().fetchRecordById("c49"));
    EXPECT_TRUE(store().fetchRecordById("g1"));
    // The scripted sync_time of 42 is not stored, because the listing never ended normally.
    EXPECT_EQ(stamp(), 0);
}

TEST_F(CloudListSyncTest, SkipsCloudEntriesWithoutAnAppRecordId)
{
    auto list = cloudList(2);
    // Both an entry with an empty app record id and an entry that is not an object are skipped,
    // leaving only c0 and c1.
    list.push_back(cloudRecord("", kNewest - 5000, "无编号"));
    list.push_back(nlohmann::json("不是对象"));
    serveCloudList(list);
    runSync();
    EXPECT_EQ(store().fetchAllRecord(false).size(), 2u);
    EXPECT_FALSE(store().fetchRecordById(""));
}

TEST_F(CloudListSyncTest, SecondReadingWhilePagingStartsNoSecondPaging)
{
    // Each page answers after 150 ms, so the second realRequestCloudList call arrives while the
    // first page is still pending.
    serveCloudList(cloudList(120), std::chrono::milliseconds(150));
    sync->realRequestCloudList();
    ASSERT_TRUE(waitFor([&] { return server->requestsFor("transfer/list").size() == 1; }));
    sync->realRequestCloudList();
    ASSERT_TRUE(waitFor([&] { return ended == 1; }));
    pump(200);
    // Three requests, 120 records stored and a single end show that the second call started no
    // paging of its own.
    EXPECT_EQ(server->requestsFor("transfer/list").size(), 3u);
    EXPECT_EQ(store().fetchAllRecord(false).size(), 120u);
}

} // namespace
