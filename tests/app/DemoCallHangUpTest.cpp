// Hanging up the demo's call: the simulated dongle runs as the demo runs it (a program of
// its own, with the sample call's two voices, driven by script lines on its input), the
// application is linked to it over the real transport, and a call recorded from the
// device page is ended by the line `call off` alone.
#include "AppShellFixture.h"

#include "app/device/KitDeviceViewController.h"
#include "base/Environment.h"
#include "device/SessionOnServer.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/PulseAudioSession.h"
#include "device/DongleKitManager.h"
#include "device/EarbudsModelType.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeSpeechServer.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/KitCallRecordingViewController.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "uikit/controls/KitCustomButton.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <optional>

namespace apptest {
namespace {

using namespace std::chrono_literals;

const FakeSpeechServer::Credentials kSpeech {"hu7gup", "AKIDHANGUP", "hangup0123456789abcdefghijKLMNOP"};

void saveShot(QWidget* widget, const QString& name)
{
    const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR");
    const QString folder = dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
    widget->grab().save(QDir(folder).filePath(name));
}

class DemoCallHangUp : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        const auto sample = DongleAudioFile::sampleCall(SK_TEST_DATA_DIR "/../../resources/sample", folder.path());
        ASSERT_TRUE(sample);
        speech.setSampleCall(sample->transcript);
        ASSERT_TRUE(speech.listen());
        setenv("SONQUILL_SPEECH_HOST", speech.url().c_str(), 1);
        setenv("SONQUILL_SPEECH_APP_ID", kSpeech.appId.c_str(), 1);
        setenv("SONQUILL_SPEECH_ACCESS_KEY", kSpeech.accessKeyId.c_str(), 1);
        setenv("SONQUILL_SPEECH_SECRET_KEY", kSpeech.accessKeySecret.c_str(), 1);

        // The dongle as the run command's demo starts it: the sample call once per
        // recording, each voice on its own channel, and the earbuds' status every 5 s.
        const QString socket = QString::fromStdString(folder.path() + "/dongle.sock");
        dongle.setProcessChannelMode(QProcess::MergedChannels);
        dongle.start(QStringLiteral(SK_DONGLE_SIM),
                     {socket, "--status-every", "5000", "--speaker-audio",
                      QString::fromStdString(folder.path() + "/sample_speaker.wav"), "--mic-audio",
                      QString::fromStdString(folder.path() + "/sample_mic.wav"), "--play-once"});
        ASSERT_TRUE(dongle.waitForStarted(testsupport::scaledMs(10000))) << dongle.errorString().toStdString();
        ASSERT_TRUE(waitForOutput("listening on ", 10000)) << printed();

        // The kit's sound card on a sound server of the test's own, its pair the defaults,
        // as the application finds the dongle's card: the hub watches it as the application
        // does, and no other test's change of a shared server's defaults reaches it.
        sound = std::make_unique<SoundDeviceServer>();
        if (!sound->missing().empty())
            GTEST_SKIP() << sound->missing();
        ASSERT_TRUE(sound->running()) << "the sound server did not start:\n" << sound->log();
        onSound.emplace(sound->address());

        hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(socket.toStdString()));
        hub = DongleKitManager::sharedPointer();
        hub->watchSoundDevices();
        commands = CommandManager::create(*hid, hub);
        ASSERT_TRUE(waitFor([&] { return hub->hidConnected(); })) << printed();
        script("spp up");
        ASSERT_TRUE(waitFor([&] { return hub->sppConnected(); })) << printed();
    }

    void TearDown() override
    {
        delegate.reset();
        window.reset();
        pump(50);
        if (dongle.state() != QProcess::NotRunning) {
            script("spp down");
            waitFor([&] { return !hub->sppConnected(); }, 2000);
            dongle.terminate();
            if (!dongle.waitForFinished(testsupport::scaledMs(5000)))
                dongle.kill();
            dongle.waitForFinished(testsupport::scaledMs(5000));
        }
        commands.reset();
        hid.reset();
        onSound.reset();
        sound.reset();
        for (const char* name : {"SONQUILL_SPEECH_HOST", "SONQUILL_SPEECH_APP_ID", "SONQUILL_SPEECH_ACCESS_KEY",
                                 "SONQUILL_SPEECH_SECRET_KEY"})
            unsetenv(name);
        AppShell::TearDown();
    }

    // One script line, as `echo LINE > dongle.in` gives it to the demo's dongle.
    void script(const char* line)
    {
        dongle.write(QByteArray(line) + '\n');
        dongle.waitForBytesWritten(testsupport::scaledMs(2000));
    }

    // What the dongle printed (every packet it was sent, in hex) reaches `output`.
    const std::string& printed()
    {
        output += dongle.readAll().toStdString();
        return output;
    }
    bool waitForOutput(const std::string& text, int ms = 5000)
    {
        return waitFor([&] { return printed().find(text) != std::string::npos; }, ms);
    }
    size_t packetsSent(const std::string& hex)
    {
        printed();
        size_t count = 0;
        for (size_t at = output.find(hex); at != std::string::npos; at = output.find(hex, at + 1))
            ++count;
        return count;
    }

    void launchWithDongle()
    {
        launch(KitRecordEnginePeers {commands, hub}, QSize(1100, 720));
    }

    // The device page once its start button can be pressed: the kit's sound card is the
    // default pair and the earbuds' model is known (the business API tells it from their
    // address).
    KitDeviceViewController* readyDevicePage()
    {
        auto* page = delegate->mainVC()->findChild<KitDeviceViewController*>();
        if (page == nullptr)
            return nullptr;
        hub->earbudsTypeChangedSubject.accept(EarbudsModelType::vanta);
        delegate->mainVC()->showDevicePage();
        return waitFor([&] { return page->isVisible() && page->startRecordButton->isEnabled(); }) ? page : nullptr;
    }

    KitRecordContainerViewController* recordPage() const
    {
        return qobject_cast<KitRecordContainerViewController*>(delegate->mainVC()->childScreen(1));
    }

    testsupport::TemporaryDirectory folder;
    std::unique_ptr<SoundDeviceServer> sound;
    std::optional<SessionOnServer> onSound;
    FakeSpeechServer speech {kSpeech};
    QProcess dongle;
    std::string output;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
};

} // namespace

// The phone hangs up while the call is recorded, three times: the recording ends with the
// call, the call screen goes, and the record opens on the record page with the call's audio
// and words. The application asks the dongle for no stop: the dongle ended the recording
// itself. The third call is followed in the floating subtitle window; the hang-up takes it
// away and brings the main window back with the record.
TEST_F(DemoCallHangUp, HangingUpEndsTheRecordingAndOpensTheRecord)
{
    signedInEarlier();
    launchWithDongle();
    auto& engine = KitCallRecordEngine::shared();
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    for (const int call : {1, 2, 3}) {
        const bool floating = call == 3;
        SCOPED_TRACE("call " + std::to_string(call));
        KitDeviceViewController* page = readyDevicePage();
        ASSERT_NE(page, nullptr);
        script("call on");
        ASSERT_TRUE(waitFor([&] { return hub->callState() && page->callingTipImage->isVisible(); }))
            << "the device page shows no call";
        const size_t startsSent = packetsSent(" 55 60 03 11 \n");
        QTest::mouseClick(page->startRecordButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return engine.recording(); }, 10000)) << printed();
        ASSERT_EQ(packetsSent(" 55 60 03 11 \n"), startsSent + 1) << "the start command, as the dongle printed it";
        KitCallRecordingViewController* screen = nullptr;
        ASSERT_TRUE(waitFor([&] {
            screen = qobject_cast<KitCallRecordingViewController*>(window->contentViewController());
            return screen != nullptr;
        }));
        const std::string recordId = engine.dataSource().recordModel()->recordId.value_or("");
        ASSERT_FALSE(recordId.empty());
        // The call is under way: time passes on the screen and words come in.
        ASSERT_TRUE(waitFor([&] { return screen->durationLabel->text() >= QStringLiteral("00:00:03"); }, 10000))
            << screen->durationLabel->text().toStdString();
        ASSERT_TRUE(waitFor([&] { return engine.dataSource().rowCount() > 0; }, 20000)) << "no words on the call screen";
        saveShot(window.get(), QStringLiteral("demo-call-before-hang-up-%1.png").arg(call));
        if (floating) {
            QTest::mouseClick(screen->floatingTranslateButton, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] {
                return delegate->floatingWin() && delegate->floatingWin()->isWindowVisible() && !window->isVisible();
            })) << "the floating window does not take the main window's place";
        }

        const size_t stopsSent = packetsSent(" 55 60 03 12 \n");
        script("call off");
        ASSERT_TRUE(waitFor([&] { return !engine.recording(); }, 10000))
            << "still recording after the hang-up, at " << screen->durationLabel->text().toStdString();
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }))
            << "the call screen stays";
        ASSERT_TRUE(waitFor([&] {
            return window->isVisible() && !(delegate->floatingWin() && delegate->floatingWin()->isWindowVisible());
        })) << "the floating window stays after the hang-up";
        ASSERT_TRUE(waitFor([&] {
            auto* detail = recordPage() ? qobject_cast<KitRecordDetailViewController*>(recordPage()->detail()) : nullptr;
            return recordPage()->isVisible() && recordPage()->shownRecordId() == recordId && detail != nullptr
                && detail->recordId() == recordId && !detail->isLoading() && detail->recordModel();
        }, 10000)) << "the record does not open; shown: " << (recordPage() ? recordPage()->shownRecordId() : "");
        auto* detail = qobject_cast<KitRecordDetailViewController*>(recordPage()->detail());
        EXPECT_TRUE(detail->waveView()->isVisible());
        EXPECT_TRUE(waitFor([&] { return !detail->dataSource().empty(); })) << "the record shows no words";
        EXPECT_EQ(packetsSent(" 55 60 03 12 \n"), stopsSent) << "the application asked the dongle to stop";
        EXPECT_FALSE(hub->callState());
        EXPECT_TRUE(page->callingTipImage->isHidden()) << "the device page still shows the call";

        // Filed once, with both voices' audio up to the hang-up. The screen's clock runs
        // from the start; the audio from its first frame, a little later on a busy machine.
        const auto record = store.fetchRecordById(recordId);
        ASSERT_TRUE(record);
        EXPECT_GE(record->duration, 2000u);
        for (const std::string& path : {record->absoluteOtherAudioPath(), record->absoluteMicAudioPath()})
            EXPECT_GE(std::filesystem::file_size(path), 44u + 2 * 32000u) << path;
        pump(300);
        EXPECT_FALSE(engine.recording());
        saveShot(window.get(), QStringLiteral("demo-call-hung-up-%1.png").arg(call));
        // The record page offers the cloud space at its first showing; the user closes it.
        for (auto* intro : window->findChildren<KitCloudSpaceIntroViewController*>())
            if (intro->isVisible())
                QTest::mouseClick(intro->closeButton(), Qt::LeftButton);
    }
}

} // namespace apptest
