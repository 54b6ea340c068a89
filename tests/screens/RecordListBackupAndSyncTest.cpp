#include "screens/RecordListFixture.h"

#include "base/Environment.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/backup/KitRecordUploader.h"
#include "screens/recordlist/KitCloudListSync.h"
#include "screens/recordlist/KitRecordListModel.h"
#include "screens/recordlist/KitRecordListViewController.h"

#include <QListView>
#include <QTest>

#include <filesystem>

using namespace screenstest;

namespace {

using Reply = FakeBusinessApi::Reply;

class RecordListCloudTest : public RecordListFixture {
protected:
    void SetUp() override
    {
        RecordListFixture::SetUp();
        KitRecordUploader::resetForTesting();
    }
    void TearDown() override
    {
        list.reset();
        KitRecordUploader::resetForTesting();
        RecordListFixture::TearDown();
    }
    void makeList()
    {
        list = std::make_unique<KitRecordListViewController>();
        list->presentCloudSpaceIntroHook = [] {};
        list->resize(264, 800);
        list->cloudSync().setEndDelay(std::chrono::milliseconds(100));
        // The first sync after loading.
        ASSERT_TRUE(waitFor([&] { return !server->requestsFor("transfer/list").empty(); }));
        ASSERT_TRUE(waitFor([&] { return !list->isSyncing(); }, 4000));
    }
    // A media record with its audio on disk, as a finished recording leaves it.
    void addRecordWithAudio(const std::string& id, uint64_t createTime)
    {
        auto record = addRecord(id, "录音 " + id, createTime, 0, 1, 3000);
        record->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + id + ".wav";
        const std::string path = base::Environment::containerPath(*record->speakerAudioPath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EPWAVEHelper::writeWaveHeaderData(path, std::vector<uint8_t>(3 * 32000, 0));
        ASSERT_TRUE(EPPhoneCallPersistenceManager::sharedManager().insertNewRecord(*record));
    }
    // Writes the list as a user sees it when SK_SCREENSHOT_DIR names a folder.
    void shoot(const QString& name)
    {
        const QImage image = list->grab().toImage();
        EXPECT_FALSE(image.isNull());
        const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
        if (!out.isEmpty())
            image.save(out + "/" + name + ".png");
    }
    size_t spaceRequestsFor(const std::string& id) const
    {
        size_t count = 0;
        for (const auto& request : server->requestsFor("cloudspace/permission/apply"))
            if (request.body["param"].value("file_name", "") == id + "_mixed.mp3")
                ++count;
        return count;
    }
    static uint64_t originOf(const std::string& id)
    {
        const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(id);
        return record ? record->orginType : 99;
    }
    std::string currentRowId() const
    {
        const auto record = list->model()->recordAt(list->listView()->currentIndex().row());
        return record ? record->recordId.value_or("") : std::string();
    }
    void clickRow(const std::string& id)
    {
        const auto& shown = list->shownRecords();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i]->recordId.value_or("") == id) {
                QListView* view = list->listView();
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  view->visualRect(list->model()->index(int(i))).center());
                return;
            }
        }
        ADD_FAILURE() << id << " is not listed";
    }
};

} // namespace

// Records made while the cloud space was off go to the cloud as soon as it is switched
// on, from the list's own offer or from anywhere else that turns the switch (the settings
// page, the server's configuration), without the list being shown again; and each
// record is sent once however many times the switch and the list ask.
TEST_F(RecordListCloudTest, SwitchingTheCloudSpaceOnBacksUpAtOnce)
{
    // The server already holds each record: the backup ends after the space request.
    server->route("cloudspace/permission/apply", [](const nlohmann::json& param) {
        Reply reply = Reply::failure("010220", "已上传");
        reply.result = nlohmann::json{{"oss_id", "oss-" + param.value("file_name", "")}};
        return reply.after(std::chrono::milliseconds(150));
    });
    makeList();
    ASSERT_FALSE(UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable);

    const struct {
        const char* how;
        std::function<void(KitRecordListViewController&)> switchOn;
    } ways[] = {
        {"the list's cloud-space offer", [](KitRecordListViewController& screen) { screen.enableCloudBackup(); }},
        {"the settings switch or the server's configuration",
         [](KitRecordListViewController&) {
             UserAccountManager::shared().updateAppSetting(
                 [](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = true; });
             autoBackupEnableRelay().accept(true);
         }},
    };
    int round = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Off again, and two records made meanwhile.
        UserAccountManager::shared().updateAppSetting(
            [](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = false; });
        autoBackupEnableRelay().accept(false);
        ASSERT_TRUE(waitFor([&] { return !list->cloudSpaceDisableBanner()->isHidden(); }));
        const std::string first = "w" + std::to_string(round) + "a";
        const std::string second = "w" + std::to_string(round) + "b";
        ++round;
        addRecordWithAudio(first, now - 2000);
        addRecordWithAudio(second, now - 1000);
        KitRecordUploader::shared().checkUnUploadRecords();
        pump(200);
        EXPECT_EQ(spaceRequestsFor(first), 0u) << "nothing is backed up while the cloud space is off";

        way.switchOn(*list);
        ASSERT_TRUE(waitFor([&] { return spaceRequestsFor(first) == 1; }, 5000))
            << "the switch queued nothing; the list was not shown";
        EXPECT_FALSE(list->isVisible());
        // More asks while the backup runs: the switch said on again, the list is shown.
        autoBackupEnableRelay().accept(true);
        list->show();
        pump(30);
        list->hide();
        ASSERT_TRUE(waitFor([&] { return originOf(first) == 2 && originOf(second) == 2; }, 8000));
        pump(300);
        EXPECT_EQ(spaceRequestsFor(first), 1u);
        EXPECT_EQ(spaceRequestsFor(second), 1u);
        EXPECT_TRUE(KitRecordUploader::shared().queuedRecordIds().empty());
        EXPECT_TRUE(list->cloudSpaceDisableBanner()->isHidden());
    }
    shoot("record-list-cloud-space-on");
}

// The end of a sync reloads the list. The record the user opened while it ran stays
// open when the sync kept it; the newest record is opened only when the user's record is
// gone or the user opened none.
TEST_F(RecordListCloudTest, EndOfSyncKeepsTheUsersRecord)
{
    addRecord("r1", "周一例会", now - 3 * 3600'000);
    addRecord("r2", "客户回访", now - 2 * 3600'000);
    // The list shows the cloud record that goes below; this one was deleted in the cloud.
    std::vector<nlohmann::json> cloud = {cloudRecord("c-new", now - 1000, "手机上的录音")};
    serveCloudList(cloud, std::chrono::milliseconds(400));
    makeList();
    list->show();
    ASSERT_EQ(list->shownRecords().front()->recordId.value_or(""), "c-new");

    const struct {
        const char* pick; // "" : the user opens nothing
        const char* shownAfter;
    } cases[] = {
        {"r1", "r1"},
        {"gone", "c-new"},
        {"", "c-new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pick ") + c.pick);
        auto gone = addRecord("gone", "云端已删除", now - 3600'000, 2);
        list->reloadRecords(true);
        ASSERT_TRUE(waitFor([&] { return !list->isLoading(); }));
        ASSERT_EQ(currentRowId(), "c-new");
        const size_t pages = server->requestsFor("transfer/list").size();
        list->clickSyncButton();
        ASSERT_TRUE(waitFor([&] { return server->requestsFor("transfer/list").size() > pages; }));
        if (*c.pick) {
            clickRow(c.pick);
            ASSERT_TRUE(list->isSyncing()) << "the pick must fall inside the sync";
            ASSERT_EQ(announced.back(), c.pick);
        }
        ASSERT_TRUE(waitFor([&] { return !list->isSyncing(); }, 5000));
        EXPECT_FALSE(EPPhoneCallPersistenceManager::sharedManager().fetchRecordById("gone"));
        EXPECT_EQ(currentRowId(), c.shownAfter);
        EXPECT_EQ(announced.back(), c.shownAfter);
        if (std::string(c.pick) == "r1")
            shoot("record-list-pick-kept-after-sync");
    }
}
