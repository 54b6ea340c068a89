#include "AppShellFixture.h"

#include "base/Environment.h"
#include "fakes/FakeDownloadServer.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/backup/KitRecordUploader.h"
#include "network/download/EPDownloadhelper.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDeleteAlertController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <filesystem>

namespace apptest {
namespace {

using Reply = FakeBusinessApi::Reply;
namespace fs = std::filesystem;

constexpr const char* kUser = "u-42";

// 16 kHz mono 16-bit PCM: a tone that swells, so the waveform has something to draw.
std::vector<uint8_t> tone(double seconds)
{
    const size_t samples = size_t(seconds * 16000);
    std::vector<uint8_t> pcm;
    pcm.reserve(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        const double level = 0.1 + 0.8 * double(i) / double(samples);
        const auto value = int16_t(std::lround(std::sin(2 * M_PI * 440 * double(i) / 16000) * level * 32767));
        pcm.push_back(uint8_t(value & 0xff));
        pcm.push_back(uint8_t((value >> 8) & 0xff));
    }
    return pcm;
}

// The MP3 of a few seconds of tone, as the cloud serves a record's audio.
std::string mp3Bytes(double seconds)
{
    testsupport::TemporaryDirectory folder;
    const std::string wav = folder.path() + "/tone.wav";
    EPWAVEHelper::writeWaveHeaderData(wav, tone(seconds));
    return testsupport::readFile(EPWAVEHelper::transformWavToMp3(wav));
}

// Every file in the data folder named after the record.
std::vector<std::string> filesOf(const std::string& id)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base::Environment::dataDirectory(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().filename().string().rfind(id, 0) == 0)
            found.push_back(fs::relative(it->path(), base::Environment::dataDirectory()).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string join(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& text : texts)
        out += (out.empty() ? "" : ", ") + text;
    return out;
}

// The signed-in user's application with a cloud that keeps a record listing (and takes
// records out of it when asked to delete them) and a download server for their audio.
class RecordDeleteLife : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        KitRecordUploader::resetForTesting();
        EPDownloadhelper::resetForTesting();
        cloudListing.clear();
        files = std::make_unique<FakeDownloadServer>();
        ASSERT_TRUE(files->listen());
        server->route("transfer/list", [this](const nlohmann::json&) {
            return Reply::success({{"data_list", cloudListing}});
        });
        server->route("transfer/delete", [this](const nlohmann::json& param) {
            const std::string cloudId = param.value("record_id", std::string());
            std::erase_if(cloudListing, [&](const nlohmann::json& r) { return r.value("record_id", "") == cloudId; });
            return Reply::success(nullptr);
        });
        signedInEarlier();
        // The cloud-space offer was answered in an earlier run; backup is off for now.
        changeStoredSettings([](AppSetting& setting) {
            setting.cloudSetting->autoBackupAlertFinished = true;
            setting.cloudSetting->autoBackupEnable = false;
        });
    }
    void TearDown() override
    {
        quit();
        AppShell::TearDown();
        KitRecordUploader::resetForTesting();
        EPDownloadhelper::resetForTesting();
        files.reset();
    }
    // Each case in a home of its own.
    void startAfresh()
    {
        TearDown();
        caseHome.reset();
        caseHome = std::make_unique<testsupport::TemporaryHome>();
        SetUp();
    }

    static EPPhoneCallPersistenceManager& records() { return EPPhoneCallPersistenceManager::sharedManager(); }

    nlohmann::json cloudEntry(const std::string& id, uint64_t type, const std::string& audioBytes)
    {
        files->setFile("/audio/" + id + ".mp3", QByteArray::fromStdString(audioBytes));
        const uint64_t created = std::stoull(id);
        return {{"app_record_id", id},        {"record_id", "cloud-" + id},
                {"create_time", created},     {"update_time", created + 1000},
                {"title", "云端通话 " + id},  {"subtitle", "云端摘要"},
                {"duration", 2000},           {"record_type", type},
                {"file_size", audioBytes.size()}, {"url", files->url("/audio/" + id + ".mp3")}};
    }

    // A call backed up here earlier and restored from the cloud: both channels are MP3s.
    void addRestoredCall(const std::string& id)
    {
        const std::string audio = mp3Bytes(2.0);
        auto record = EPRecordModel::defaultCallRecordModel();
        record->recordId = id;
        record->createTime = std::stoull(id);
        record->title = "恢复的通话";
        record->userId = kUser;
        record->duration = 2000;
        record->orginType = 2;
        record->commitState = EPRecordUploadStateSynced;
        record->fetchState = EPRecordFetchStateDownloaded;
        record->cloud_id = "cloud-" + id;
        record->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + id + "_speaker.mp3";
        record->micAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + id + "_mic.mp3";
        ASSERT_TRUE(base::Environment::makePrivateDirectories(base::Environment::containerPath(EPRecordModel::kCallAudioFolder)));
        testsupport::writeFile(record->absoluteOtherAudioPath(), audio);
        testsupport::writeFile(record->absoluteMicAudioPath(), audio);
        ASSERT_TRUE(records().insertNewRecord(*record));
        cloudListing.push_back(cloudEntry(id, 0, audio));
    }

    // The settings the next launch finds.
    void changeStoredSettings(const std::function<void(AppSetting&)>& change)
    {
        UserAccountManager::shared().loadSetting();
        UserAccountManager::shared().updateAppSetting(change);
        UserAccountManager::resetForTesting(store);
    }

    // The list shows records only in the cloud while backup is on.
    void backupOnFromTheStart()
    {
        changeStoredSettings([](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = true; });
        server->script("base/config/bizall", Reply::success({{"user_config", {{"auto_backup", true}}}}));
    }

    // A media recording made here and not backed up: the backup takes it once it is on.
    void addLocalRecording(const std::string& id)
    {
        auto record = EPRecordModel::defaultA2DPRecordModel();
        record->recordId = id;
        record->createTime = std::stoull(id);
        record->title = "本地录音";
        record->userId = kUser;
        record->duration = 2000;
        record->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + id + ".wav";
        ASSERT_TRUE(base::Environment::makePrivateDirectories(base::Environment::containerPath(EPRecordModel::kA2DPAudioFolder)));
        EPWAVEHelper::writeWaveHeaderData(record->absoluteOtherAudioPath(), tone(2.0));
        ASSERT_TRUE(records().insertNewRecord(*record));
    }

    void launchOnRecordPage()
    {
        const size_t listingsBefore = requestsFor("transfer/list");
        launch();
        window->resize(1100, 720);
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        delegate->mainVC()->recordButton()->click();
        container = window->findChild<KitRecordContainerViewController*>();
        ASSERT_NE(container, nullptr);
        list = container->listVC();
        // Loaded, and the first sync with the cloud merged and shown.
        ASSERT_TRUE(waitFor([&] { return requestsFor("transfer/list") > listingsBefore && !list->isSyncing(); }, 10000));
    }

    bool listed(const std::string& id) const
    {
        const auto& shown = list->shownRecords();
        return std::any_of(shown.begin(), shown.end(), [&](const auto& r) { return r->recordId == id; });
    }

    // The user picks the record in the list; the detail that shows it, once it is read.
    KitRecordDetailViewController* open(const std::string& id)
    {
        const auto current = [&]() -> KitRecordDetailViewController* {
            auto* detail = qobject_cast<KitRecordDetailViewController*>(container->detail());
            return detail != nullptr && detail->recordId() == id && !detail->isLoading() && detail->recordModel()
                       ? detail
                       : nullptr;
        };
        const auto pick = [&] {
            const auto& shown = list->shownRecords();
            const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto& r) { return r->recordId == id; });
            if (at == shown.end())
                return false;
            const QModelIndex index = list->listView()->model()->index(int(at - shown.begin()), 0);
            list->listView()->scrollTo(index);
            QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {}, list->listView()->visualRect(index).center());
            return true;
        };
        waitFor(
            [&] {
                if (current() != nullptr)
                    return true;
                // A reload of the list may select another record meanwhile; the user picks again.
                if (container->shownRecordId() != id)
                    pick();
                return false;
            },
            10000);
        return current();
    }

    // The detail's delete button, and the confirmation sheet's.
    void deleteFromDetail(KitRecordDetailViewController* detail)
    {
        QToolButton* button = nullptr;
        for (auto* candidate : detail->findChildren<QToolButton*>())
            if (candidate->toolTip() == QStringLiteral("删除") && candidate->isVisible())
                button = candidate;
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        KitRecordDeleteAlertController* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (auto* candidate : window->findChildren<KitRecordDeleteAlertController*>())
                if (candidate->isVisible())
                    sheet = candidate;
            return sheet != nullptr;
        }));
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    }

    // The application ends; the next start begins with nothing in memory.
    void quit()
    {
        list = nullptr;
        container = nullptr;
        delegate.reset();
        window.reset();
        pump(50);
    }

    void relaunchWithBackupOn()
    {
        quit();
        EPPhoneCallPersistenceManager::resetForTesting();
        KitRecordUploader::resetForTesting();
        EPDownloadhelper::resetForTesting();
        backupOnFromTheStart();
        server->clearRequests();
        launchOnRecordPage();
    }

    // The records the backup set out to put in the cloud: it asks for space for a record
    // new to it, and for the right to write the space a record was given before.
    std::vector<std::string> backedUpIds() const
    {
        std::vector<std::string> ids;
        const auto idOf = [](std::string name) {
            name = name.substr(name.rfind('/') + 1);
            return name.substr(0, name.find('_'));
        };
        for (const auto& request : server->requestsFor("cloudspace/permission/apply"))
            ids.push_back(idOf(request.body["param"].value("file_name", std::string())));
        for (const auto& request : server->requestsFor("file/permission/apply"))
            ids.push_back(idOf(request.body["param"].value("file_path", std::string())));
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

    std::unique_ptr<testsupport::TemporaryHome> caseHome;
    std::unique_ptr<FakeDownloadServer> files;
    std::vector<nlohmann::json> cloudListing;
    KitRecordContainerViewController* container = nullptr;
    KitRecordListViewController* list = nullptr;
};

} // namespace

// A record deleted by the user (from the detail, confirmed in its sheet) or because the
// cloud no longer lists it, after its waveform was drawn from its MP3s (which leaves
// decoded WAVs beside them), stays deleted when the application starts again: not listed,
// not stored, no file of it left, nothing of it backed up. So too when the run ended
// between the removal of its row and of its files.
TEST_F(RecordDeleteLife, DeletedRecordsStayDeletedAfterARelaunch)
{
    const std::string restored = "1765000000100", cloudOnly = "1765000000200", control = "1765000000900";
    const std::string sample = EPRecordModel::kSampleRecordId;
    struct Case {
        const char* name;
        std::string id;
        // Before the first launch.
        std::function<void()> prepare;
        // With the record's detail shown and its waveform drawn.
        std::function<void(KitRecordDetailViewController*)> remove;
        std::vector<std::string> decodedCopies;
        // The run ends before the delete is done.
        bool endsMidDelete = false;
    };
    const auto viaDetail = [this](KitRecordDetailViewController* detail) { deleteFromDetail(detail); };
    const std::string callAudio = "CallRecord/Audio/";
    const Case cases[] = {
        {"restored call with MP3 channels", restored, [&] { addRestoredCall(restored); }, viaDetail,
         {callAudio + restored + "_mic.wav", callAudio + restored + "_speaker.wav"}},
        {"call downloaded in the detail", cloudOnly,
         [&] {
             backupOnFromTheStart();
             cloudListing.push_back(cloudEntry(cloudOnly, 0, mp3Bytes(2.0)));
         },
         viaDetail, {callAudio + cloudOnly + ".wav"}},
        {"sample record", sample, [] {}, viaDetail, {callAudio + sample + "_mic.wav", callAudio + sample + "_speaker.wav"}},
        {"no longer in the cloud", restored, [&] { addRestoredCall(restored); },
         [&](KitRecordDetailViewController*) {
             cloudListing.clear();
             list->syncButton()->click();
         },
         {callAudio + restored + "_mic.wav", callAudio + restored + "_speaker.wav"}},
        {"run ended between the row and the files", restored, [&] { addRestoredCall(restored); },
         // The cloud copy went first, then the row; the run ended before the files.
         [&](KitRecordDetailViewController*) {
             cloudListing.clear();
             records().deleteRecord(restored);
         },
         {callAudio + restored + "_mic.wav", callAudio + restored + "_speaker.wav"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        c.prepare();
        addLocalRecording(control);
        ASSERT_NO_FATAL_FAILURE(launchOnRecordPage());

        KitRecordDetailViewController* detail = open(c.id);
        ASSERT_NE(detail, nullptr);
        if (detail->recordModel()->orginType == 1) {
            detail->downloadBox()->findChild<QPushButton*>()->click();
            ASSERT_TRUE(waitFor([&] { return detail->downloadBox()->isHidden(); }, 30000));
        }
        ASSERT_TRUE(waitFor([&] { return detail->waveView()->loadsFinished() >= 1 && detail->waveView()->barCount() > 0; },
                            20000));
        for (const auto& copy : c.decodedCopies)
            ASSERT_TRUE(fs::exists(base::Environment::dataDirectory() + "/" + copy)) << copy << " in " << join(filesOf(c.id));
        c.remove(detail);
        if (!c.endsMidDelete) {
            ASSERT_TRUE(waitFor([&] { return !listed(c.id) && !records().fetchRecordById(c.id); }, 10000));
            EXPECT_EQ(filesOf(c.id), std::vector<std::string>{});
        }

        relaunchWithBackupOn();
        EXPECT_FALSE(listed(c.id));
        EXPECT_FALSE(records().fetchRecordById(c.id));
        EXPECT_EQ(filesOf(c.id), std::vector<std::string>{});
        // The backup takes the recording that is still here, and nothing of the deleted one.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto ids = backedUpIds();
                return std::count(ids.begin(), ids.end(), control) == 1 && !KitRecordUploader::shared().isRunningTask()
                    && KitRecordUploader::shared().queuedRecordIds().empty();
            },
            20000))
            << join(backedUpIds());
        const auto ids = backedUpIds();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), c.id), 0) << join(ids);
        EXPECT_FALSE(records().fetchRecordById(c.id));
    }
}

} // namespace apptest
