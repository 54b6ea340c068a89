/*
 * Drives the whole application against a simulated dongle and a fake speech server to check what
 * happens when a media recording ends with little or no audio. The fixture starts the speech
 * server, exports its address and credentials, and connects the dongle; TearDown takes these down
 * in reverse. Each test launches the app, presses the device page's start button, may have the
 * dongle report playback and send audio, and then presses a stop button. It then waits for the
 * stop notification and checks the record store, the record list and the audio folder. The helpers
 * below are the read-side checks that the tests poll through waitFor.
 */
#include "AppShellFixture.h"

#include "app/device/KitDeviceViewController.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeSpeechServer.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/SharedSignals.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/KitA2DPRecordingViewController.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "uikit/controls/KitCustomButton.h"

#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace apptest {
namespace {

// Credentials the fake speech server is built with; SetUp exports the same three values so the
// launched app presents matching ones.
const FakeSpeechServer::Credentials kSpeech {"ab12cd", "AKID012345", "0123456789abcdefghijABCDEFGHIJ01"};

// The application with the simulated dongle, the fake speech service and the fake
// business API, for media recordings the user ends at once.
class EmptyRecording : public AppShell {
protected:
    // Order matters: the server must listen before its URL can be exported, and the variables must
    // be in place before the dongle connects and the app launches. A failed ASSERT only leaves
    // SetUp early, so TearDown can still run with dongle null.
    void SetUp() override
    {
        AppShell::SetUp();
        ASSERT_TRUE(speech.listen());
        setenv("SONQUILL_SPEECH_HOST", speech.url().c_str(), 1);
        setenv("SONQUILL_SPEECH_APP_ID", kSpeech.appId.c_str(), 1);
        setenv("SONQUILL_SPEECH_ACCESS_KEY", kSpeech.accessKeyId.c_str(), 1);
        setenv("SONQUILL_SPEECH_SECRET_KEY", kSpeech.accessKeySecret.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(connectSimulatedDongle(folder.path(), dongle, hid, hub, commands));
    }

    void TearDown() override
    {
        // Before anything is destroyed, the dongle reports playback off and the SPP link down. The
        // hub gets up to 2000 ms to see the disconnect. The null check covers a SetUp that stopped
        // before connecting.
        if (dongle) {
            dongle->pushPlayState(false);
            dongle->pushSppState(SimulatedDongle::SppState::down);
            waitFor([&] { return !hub->sppConnected(); }, 2000);
        }
        // The UI goes first, then queued events get 50 ms to run, and only then are the command
        // manager, HID manager and dongle released.
        delegate.reset();
        window.reset();
        pump(50);
        commands.reset();
        hid.reset();
        dongle.reset();
        // Removed so that no later test inherits this fixture's speech settings.
        for (const char* name : {"SONQUILL_SPEECH_HOST", "SONQUILL_SPEECH_APP_ID", "SONQUILL_SPEECH_ACCESS_KEY",
                                 "SONQUILL_SPEECH_SECRET_KEY"})
            unsetenv(name);
        AppShell::TearDown();
    }

    void launchWithDongle()
    {
        // The peers hand the record engine this fixture's command manager and hub, so recordings
        // go through the simulated dongle.
        launch(KitRecordEnginePeers {commands, hub}, QSize(1100, 720));
    }

    // Read-modify-write: change edits a local copy of the recording settings, and nothing applies
    // until setRecordingSetting stores it back.
    static void setRecording(const std::function<void(AppSetting::Recording&)>& change)
    {
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        change(recording);
        UserAccountManager::shared().setRecordingSetting(recording);
    }

    // The device page, ready to start: the kit's sound device and earbuds of a model that records.
    KitDeviceViewController* readyDevicePage()
    {
        // Returns null when the main controller has no device page. Otherwise it reports a
        // connected sound device and vanta earbuds through the hub's subjects, and returns the
        // page only if startRecordButton becomes enabled within waitFor's default wait.
        auto* page = delegate->mainVC()->findChild<KitDeviceViewController*>();
        if (page == nullptr)
            return nullptr;
        hub->SoundConnectedChangedSubject.accept(true);
        hub->earbudsTypeChangedSubject.accept(EarbudsModelType::vanta);
        delegate->mainVC()->showDevicePage();
        // The record page offers the cloud space the first time it shows; the user closes it.
        for (auto* intro : window->findChildren<KitCloudSpaceIntroViewController*>())
            if (intro->isVisible())
                QTest::mouseClick(intro->closeButton(), Qt::LeftButton);
        return waitFor([&] { return page->startRecordButton->isEnabled(); }) ? page : nullptr;
    }

    // How often the record page's list shows the record, as it stands.
    int listedRecordCount(const std::string& recordId) const
    {
        // -1 while the list is missing or still loading, so a poll such as listedRecordCount(id)
        // == 1 keeps waiting instead of reading a half-built list. A record shown once gives 1,
        // and a duplicate entry gives 2.
        auto* list = delegate->mainVC()->findChild<KitRecordListViewController*>();
        if (list == nullptr || list->isLoading())
            return -1;
        const auto& shown = list->shownRecords();
        return int(std::count_if(shown.begin(), shown.end(), [&](const EPRecordModelPtr& r) { return r->recordId == recordId; }));
    }

    static std::vector<std::string> mediaAudioFiles()
    {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code overloads mean a missing audio folder yields an empty vector instead of
        // throwing, and the loop stops at the first failed increment.
        std::filesystem::directory_iterator it(base::Environment::containerPath("Documents/A2DPRecord/Audio"), error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
            names.push_back(it->path().filename().string());
        return names;
    }

    // Holds the dongle's files and the generated call audio. The four members below are filled by
    // connectSimulatedDongle and released in TearDown's order.
    testsupport::TemporaryDirectory folder;
    FakeSpeechServer speech {kSpeech};
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
};

} // namespace

// The user starts a media recording and ends it, with the recording screen's 结束录音
// (subtitles off) or the floating window's 结束 (subtitles on): before any media played,
// once playback began but before the dongle sent any audio, and after media played.
// Every time the main window comes back and the floating window goes; only the
// recording that heard media is filed and listed, and the others leave no file behind.
TEST_F(EmptyRecording, OnlyAMediaRecordingThatHeardSomethingIsFiledWhicheverStopEndsIt)
{
    // Writes a two-voice audio pair into the temporary folder; first and second are handed to the
    // dongle only in the media cases.
    const auto call = DongleAudioFile::twoVoiceCall(folder.path());
    ASSERT_TRUE(call);
    // Set once for all six cases; each case then changes only useSubtitleInA2dpRecord.
    setRecording([](AppSetting::Recording& r) {
        r.autoRecord = false;
        r.saveDataInA2dpRecord = true;
        r.convertTextInRecording = true;
    });
    signedInEarlier();
    launchWithDongle();
    auto& engine = KitA2DPRecordEngine::shared();
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    // Counts stop notifications across all cases; each case waits for exactly one more than it saw
    // before its click.
    int stops = 0;
    auto stopWatch = base::NotificationCenter::defaultCenter().addObserver(
        KitA2DPRecordStopNotification, [&](const base::Notification&) { ++stops; });

    enum class Capture { nothing, playbackWithoutAudio, media };
    struct Case {
        const char* name;
        bool subtitles;
        Capture capture;
    };
    const Case cases[] = {
        {"结束录音, nothing played", false, Capture::nothing},
        {"结束录音, playback began without audio", false, Capture::playbackWithoutAudio},
        {"结束录音, media played", false, Capture::media},
        {"floating 结束, nothing played", true, Capture::nothing},
        {"floating 结束, playback began without audio", true, Capture::playbackWithoutAudio},
        {"floating 结束, media played", true, Capture::media},
    };
    // The app and the store live on through the cases, so the media record count and the stop
    // count are sampled per case and checked as deltas.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool heard = c.capture == Capture::media;
        setRecording([&](AppSetting::Recording& r) { r.useSubtitleInA2dpRecord = c.subtitles; });
        // Non-media cases give the dongle empty audio, so even a playback that begins delivers
        // nothing.
        if (heard)
            dongle->setAudioForRecordings(call->first, call->second);
        else
            dongle->setAudioForRecordings({}, {});
        const uint64_t mediaRecords = store.getRecordCountWithType(EPRecordTypeMedia);
        const int stopsBefore = stops;

        KitDeviceViewController* page = readyDevicePage();
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->startRecordButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return engine.sessionWorking(); }));
        // Taken once the session is working and before any stop; its recordId later picks out this
        // case's files and list entry.
        const auto record = engine.dataSource().recordModel();
        ASSERT_TRUE(record && record->recordId);
        if (c.subtitles) {
            ASSERT_TRUE(waitFor([&] { return delegate->floatingWin() && delegate->floatingWin()->isWindowVisible(); }));
        } else {
            ASSERT_TRUE(waitFor([&] { return qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController()); }));
        }
        // Both playback cases push play state and wait for the record's file to appear. Only the
        // media case waits for 1000 ms of audio; the other pumps 300 ms, leaving an open but empty
        // file.
        if (c.capture != Capture::nothing) {
            ASSERT_TRUE(dongle->pushPlayState(true));
            ASSERT_TRUE(waitFor([&] { return engine.recording(); }));
            // The stretch has opened the record's file.
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(record->absoluteOtherAudioPath()); }));
            if (heard) {
                ASSERT_TRUE(waitFor([&] { return engine.curAudioTime() >= 1000; }));
            } else {
                pump(300);
            }
        }

        if (c.subtitles) {
            FloatingTranslateContentController* content = delegate->floatingWin()->contentViewController();
            // A press on the subtitles shows their buttons.
            QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(20, 20));
            ASSERT_TRUE(waitFor([&] { return content->stopButton()->isVisible(); }));
            QTest::mouseClick(content->stopButton(), Qt::LeftButton);
        } else {
            auto* screen = qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController());
            ASSERT_NE(screen, nullptr);
            QTest::mouseClick(screen->stopRecordButton, Qt::LeftButton);
        }
        // Waits up to 10 s for both the notification and the engine letting go of the unfiled
        // recording, so the store and folder checks below see the settled state.
        ASSERT_TRUE(waitFor([&] { return stops == stopsBefore + 1 && !engine.holdsUnfiledRecording(); }, 10000));
        EXPECT_TRUE(waitFor([&] {
            return window->isVisible() && window->contentViewController() == delegate->mainVC()
                && !(delegate->floatingWin() && delegate->floatingWin()->isWindowVisible());
        }));
        if (c.capture != Capture::nothing) {
            // Playback is turned back off after the stop so the next case starts from a silent
            // dongle.
            ASSERT_TRUE(dongle->pushPlayState(false));
        }

        // With 3 media records before the case, the media case expects 4 and every other case
        // expects 3.
        EXPECT_EQ(store.getRecordCountWithType(EPRecordTypeMedia), mediaRecords + (heard ? 1 : 0));
        if (heard) {
            // The main screen turns to the record page, which lists the new record.
            EXPECT_TRUE(waitFor([&] {
                return delegate->mainVC()->selectIndex() == 1 && listedRecordCount(*record->recordId) == 1;
            }));
        } else {
            // Nothing new to show: the main screen stays on the page the recording began on.
            EXPECT_EQ(delegate->mainVC()->selectIndex(), 0);
        }
        // rfind(id, 0) == 0 is a prefix test, so only files named after this case's record are
        // counted, not those of earlier cases.
        std::vector<std::string> files;
        for (const auto& name : mediaAudioFiles())
            if (name.rfind(*record->recordId, 0) == 0)
                files.push_back(name);
        if (heard) {
            EXPECT_THAT(files, ::testing::Contains(*record->recordId + ".wav"));
            const auto stored = store.fetchRecordById(*record->recordId);
            ASSERT_TRUE(stored);
            // Matches the 1000 ms of audio the engine reported before the stop.
            EXPECT_GE(stored->duration, 1000u);
        } else {
            EXPECT_THAT(files, ::testing::IsEmpty());
        }
    }
    stopWatch.dispose();
}

// The dongle starts recording the media but its answer to the start never comes: nothing
// is heard, and the user ends the recording with 结束录音. The next media recording
// started from the device page records as usual: its start goes out, and the record is
// filed and listed with what the dongle sent.
TEST_F(EmptyRecording, AMediaStartTheDongleNeverAnswersDoesNotStopTheNextRecording)
{
    const auto call = DongleAudioFile::twoVoiceCall(folder.path());
    ASSERT_TRUE(call);
    setRecording([](AppSetting::Recording& r) {
        r.autoRecord = false;
        r.saveDataInA2dpRecord = true;
        r.convertTextInRecording = false;
        r.useSubtitleInA2dpRecord = false;
    });
    signedInEarlier();
    launchWithDongle();
    dongle->setAudioForRecordings(call->first, call->second);
    auto& engine = KitA2DPRecordEngine::shared();
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    const uint64_t mediaRecords = store.getRecordCountWithType(EPRecordTypeMedia);
    int stops = 0;
    auto stopWatch = base::NotificationCenter::defaultCenter().addObserver(
        KitA2DPRecordStopNotification, [&](const base::Notification&) { ++stops; });
    // Runs one start-to-stop cycle and returns the engine's record model. It uses EXPECT instead
    // of ASSERT because the lambda returns a value, and gtest's ASSERT macros need a void return.
    const auto record = [&](bool startAnswered) -> EPRecordModelPtr {
        KitDeviceViewController* page = readyDevicePage();
        EXPECT_NE(page, nullptr);
        if (page == nullptr)
            return nullptr;
        QTest::mouseClick(page->startRecordButton, Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return engine.sessionWorking(); }));
        auto model = engine.dataSource().recordModel();
        EXPECT_TRUE(waitFor([&] { return qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController()); }));
        // Set before playback is pushed, so the dongle drops its answers to the start this cycle
        // triggers.
        if (!startAnswered)
            dongle->dropAnswers(20);
        EXPECT_TRUE(dongle->pushPlayState(true));
        // The dongle itself records media in both runs; the runs differ only in whether the start
        // is answered.
        EXPECT_TRUE(waitFor([&] { return dongle->recording() == SimulatedDongle::Recording::media; }))
            << "the dongle records";
        if (startAnswered)
            EXPECT_TRUE(waitFor([&] { return engine.curAudioTime() >= 1000; })) << "the media is heard";
        else
            pump(300);
        // Sampled just before the click, so the wait below counts only this cycle's stop.
        const int stopsBefore = stops;
        auto* screen = qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController());
        EXPECT_NE(screen, nullptr);
        if (screen != nullptr)
            QTest::mouseClick(screen->stopRecordButton, Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return stops == stopsBefore + 1 && !engine.holdsUnfiledRecording(); }, 10000));
        EXPECT_TRUE(dongle->pushPlayState(false));
        EXPECT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        return model;
    };

    // First run: the start goes unanswered, so the engine's audio time stays 0 and no media record
    // is added.
    const auto unanswered = record(false);
    ASSERT_TRUE(unanswered && unanswered->recordId);
    EXPECT_EQ(engine.curAudioTime(), 0);
    EXPECT_EQ(store.getRecordCountWithType(EPRecordTypeMedia), mediaRecords) << "nothing was heard";

    const auto next = record(true);
    ASSERT_TRUE(next && next->recordId);
    // A different id shows that the second run began its own record instead of reusing the
    // unanswered one.
    EXPECT_NE(next->recordId, unanswered->recordId);
    EXPECT_EQ(store.getRecordCountWithType(EPRecordTypeMedia), mediaRecords + 1);
    EXPECT_TRUE(waitFor([&] { return listedRecordCount(*next->recordId) == 1; }));
    const auto stored = store.fetchRecordById(*next->recordId);
    ASSERT_TRUE(stored);
    EXPECT_GE(stored->duration, 1000u);
    // The filed record also left its audio file at absoluteOtherAudioPath.
    EXPECT_TRUE(std::filesystem::exists(next->absoluteOtherAudioPath()));
    stopWatch.dispose();
}

} // namespace apptest
