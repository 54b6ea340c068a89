/*
 * Checks that the record detail page follows a backup made by KitRecordUploader while the page is
 * open. SetUp gives the account a fresh in-memory secret store and turns on automatic backup. It
 * also starts a FakeObjectStore and answers every permission request with credentials that store
 * issues. The test watches the page's cloud mark go from the backing-up tool tip to the backed-up
 * one, and checks that the page's own model now carries the cloud fields. TearDown resets the
 * uploader before it destroys the object store the uploader sends to.
 */
#include "DetailTestSupport.h"

#include "fakes/FakeObjectStore.h"
#include "foundation/account/SettingsTestSupport.h"
#include "foundation/account/UserAccountManager.h"
#include "network/backup/KitRecordUploader.h"
#include "screens/detail/KitRecordDetailViewController.h"

#include <QLabel>

using detailtest::DetailTest;

namespace {

constexpr const char* kRecord = "1765600205000";

class DetailCloudMark : public DetailTest {
protected:
    void SetUp() override
    {
        DetailTest::SetUp();
        // The account is reset first, so the auto-backup setting is changed on a known, fresh
        // setting.
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
        UserAccountManager::shared().updateAppSetting(
            [](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = true; });
        objectStore = std::make_unique<FakeObjectStore>();
        // The object store must be listening before any credentials pointing at it are handed out.
        ASSERT_TRUE(objectStore->listen());
        server->route("file/permission/apply", [this](const nlohmann::json& param) {
            return FakeBusinessApi::Reply::success(objectStore->issueCredentials(param.value("file_path", "")));
        });
    }
    void TearDown() override
    {
        // The uploader is reset before objectStore is destroyed, so no upload is left sending to a
        // store that is gone.
        KitRecordUploader::resetForTesting();
        objectStore.reset();
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
        DetailTest::TearDown();
    }

    std::unique_ptr<FakeObjectStore> objectStore;
};

} // namespace

// A record whose backup finishes while its page is open shows the backing up, then the
// backed-up mark, and the page knows the record is in the cloud now.
TEST_F(DetailCloudMark, BackupFinishingWhileOpenShowsTheCloudMark)
{
    addMedia(kRecord, "产品周会纪要", 3.0);
    KitRecordDetailViewController detail;
    detail.resize(700, 600);
    detail.show();
    detail.showRecord(kRecord);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail.isLoading(); }));
    QLabel* mark = detail.cloudStateImageView();
    // isVisibleTo(&detail) asks about the page's own layout, independent of the window system.
    EXPECT_FALSE(mark->isVisibleTo(&detail)) << "a record only on this computer has no cloud mark";

    bool sawUploading = false;
    KitRecordUploader::shared().checkUnUploadRecords();
    // The backing-up tool tip may last only a short time, so each pass of the event loop samples
    // it. The loop ends once the stored record reaches type 2, or fails after 30 s.
    ASSERT_TRUE(testsupport::processEventsUntil([&] {
        if (mark->isVisibleTo(&detail) && mark->toolTip() == QStringLiteral("正在备份"))
            sawUploading = true;
        const auto stored = store().fetchRecordById(kRecord);
        return stored && stored->orginType == 2;
    }, std::chrono::seconds(30))) << "the backup did not finish";
    EXPECT_TRUE(sawUploading);
    // The uploaded object's key is built from the record id: call_record/10001/<id>_mixed.mp3.
    EXPECT_TRUE(objectStore->object("call_record/10001/" + std::string(kRecord) + "_mixed.mp3"));

    // The last state event is on its way to the main thread.
    EXPECT_TRUE(testsupport::processEventsUntil(
        [&] { return mark->isVisibleTo(&detail) && mark->toolTip() == QStringLiteral("已备份到云端"); },
        std::chrono::seconds(2)))
        << "the page lost its cloud mark; tool tip: " << mark->toolTip().toStdString()
        << ", shown: " << mark->isVisibleTo(&detail);
    ASSERT_TRUE(detail.recordModel());
    EXPECT_EQ(detail.recordModel()->orginType, 2u);
    // Besides its type, the page's model must now hold a non-empty cloud_id.
    EXPECT_FALSE(detail.recordModel()->cloud_id.value_or("").empty());

    const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
    const QImage image = detail.grab().toImage();
    EXPECT_FALSE(image.isNull());
    // The screenshot is saved only when SK_SCREENSHOT_DIR names a folder; the grab itself is
    // checked either way.
    if (!out.isEmpty())
        image.save(out + "/record-detail-backed-up.png");
}
