#include "app/KitMainViewController.h"
#include "app/device/KitDeviceViewController.h"
#include "app/device/KitPairDeviceListViewController.h"
#include "app/device/PairDeviceCell.h"
#include "app/guide/KitConnectGuiderAlertController.h"
#include "app/guide/KitMeetQuestionViewController.h"
#include "app/guide/KitUserGuideViewController.h"
#include "app/guide/WelcomeGuiderController.h"
#include "app/guide/WelcomeTipViewController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "app/welcome/WelcomeNoticeSheet.h"
#include "app/welcome/WelcomeSuccussController.h"
#include "base/UserDefaults.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/SettingsTestSupport.h"
#include "foundation/account/UserAccountManager.h"
#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/TintColorButton.h"
#include "device/AudioAnalysis.h"
#include "device/DongleKitManager.h"
#include "device/LateListeningSocket.h"
#include "device/SinkRecorder.h"
#include "device/SessionOnServer.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/EPAudioPlayer.h"
#include "device/audio/PulseAudioSession.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/FakeBusinessApi.h"
#include "fakes/SimulatedDongle.h"
#include "network/ApiAccountBridge.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "support/TestSupport.h"
#include "uikit/controls/ToastView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QScrollArea>
#include <QDir>
#include <QProcess>
#include <QMenu>
#include <QTest>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Reply = FakeBusinessApi::Reply;

void shoot(QWidget* widget, const char* name)
{
    if (const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // Layouts settle on posted events: let them run, as the next frame would.
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        widget->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
    }
}

// A simulated dongle in the process, its earbuds known to the fake API as "W63".
class DevicePages : public ::testing::Test {
protected:
    void SetUp() override
    {
        base::UserDefaults::resetForTesting();
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
        m_api = std::make_unique<FakeBusinessApi>("DevP4ges");
        ASSERT_TRUE(m_api->listen());
        setenv("SONQUILL_API_BASE_URL", m_api->baseUrl().c_str(), 1);
        setenv("SONQUILL_API_KEY_PREFIX", "DevP4ges", 1);
        setenv("SONQUILL_API_GID", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 1);
        ApiAccountBridge::setTokenProvider([] { return std::string("tok"); });
        nlohmann::json info{{"sn", "EB23W63000042"}, {"left_mac", "L"},          {"right_mac", "R"},
                            {"left_sn", "LS"},       {"headset_type", "W63"}, {"right_sn", "RS"}};
        m_api->script("headset/mac/to/info", Reply::success({{"A4C1385E029B", info}, {"9B025E38C1A4", info}}));
        m_dongle = std::make_unique<SimulatedDongle>(m_folder.path() + "/dongle.sock");
        ASSERT_TRUE(m_dongle->start());
        m_hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(m_dongle->socketPath()));
        m_hub = DongleKitManager::create({.watchSoundDevices = false});
        m_commands = CommandManager::create(*m_hid, m_hub);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return m_hub->hidConnected(); }));
    }
    void TearDown() override
    {
        KitCallRecordEngine::resetForTesting(std::nullopt);
        KitA2DPRecordEngine::resetForTesting(std::nullopt);
        m_commands.reset();
        m_hid.reset();
        m_dongle.reset();
        m_hub.reset();
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        m_api.reset();
        ApiAccountBridge::setTokenProvider({});
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
        base::UserDefaults::resetForTesting();
    }
    // How often the host sent a dongle command.
    size_t commandsSent(uint8_t id) const
    {
        size_t count = 0;
        for (const auto& packet : m_dongle->receivedPackets())
            count += packet.bytes.size() > 3 && packet.bytes[1] == 0x60 && packet.bytes[3] == id ? 1 : 0;
        return count;
    }
    static void settle(int ms = 100)
    {
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
    }
    testsupport::TemporaryHome m_home;
    testsupport::TemporaryDirectory m_folder;
    std::unique_ptr<FakeBusinessApi> m_api;
    std::unique_ptr<SimulatedDongle> m_dongle;
    std::unique_ptr<HidManager> m_hid;
    std::shared_ptr<DongleKitManager> m_hub;
    std::shared_ptr<CommandManager> m_commands;
};

TEST_F(DevicePages, DevicePageShowsTheLinkedEarbudsAndStartsOnlyWhenAllowed)
{
    // The engines the launch makes, over this test's link; the dongle leaves the starts
    // unanswered, so a requested session stays requested.
    KitCallRecordEngine::resetForTesting(KitRecordEnginePeers{m_commands, m_hub});
    KitA2DPRecordEngine::resetForTesting(KitRecordEnginePeers{m_commands, m_hub});
    constexpr uint8_t kStartCall = 17, kObservePlayState = 24;
    m_dongle->setSilentCommand(kStartCall, true);
    m_dongle->setSilentCommand(kObservePlayState, true);
    auto& callEngine = KitCallRecordEngine::shared();
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    // The model is looked up while the data link is still down, as on a real connect.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return m_hub->earbudsTypeChangedSubject.value() == EarbudsModelType::vanta; }));
    m_hub->setSppConnected(true);
    m_hub->setEarbudVer("2.1.0.7");
    auto device = std::make_shared<EPCompositDevice>();
    device->leftEarPhone->bluetoothConnected = true;
    device->leftEarPhone->power = 85;
    m_hub->setDevice(device);
    m_hub->setEarbudMuteState(true);
    m_hub->SoundConnectedChangedSubject.accept(true);
    // The simulator's own status report may replace the device above; both are green.
    ASSERT_TRUE(testsupport::processEventsUntil([&] {
        return page.earbudsPowerProgress->value() >= 70 && page.earbudsPowerProgress->value() == m_hub->device()->maxPower();
    }));
    const int level = page.earbudsPowerProgress->value();
    EXPECT_EQ(page.batteryColorName(), "power_green");
    EXPECT_EQ(page.batteryIconName(), "ic_power_green");
    EXPECT_TRUE(page.earbudsPowerLabel->text().contains(QStringLiteral(">%1<").arg(level)));
    EXPECT_EQ(page.modelImageName(), "dongle_connect_vanta_black");
    EXPECT_EQ(page.earbudsHardVersionLabel->text(), "2.1.0.7");
    EXPECT_EQ(page.earbudsSNLabel->text(), "EB23W63000042");
    EXPECT_EQ(page.pannelBluetoothLabel->text(), "已连接（Sonquill Vanta）");
    EXPECT_TRUE(page.earbudsMutedIcon->isVisible());
    EXPECT_TRUE(page.startRecordButton->isEnabled());
    shoot(&page, "device-page.png");
    m_hub->setEarbudMuteState(false);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.earbudsMutedIcon->isHidden(); }));

    // Ctrl+N during a call starts the call recording; not while a session runs.
    m_dongle->clearReceivedPackets();
    m_hub->setCallState(true);
    commandNPressedSubject().onNext(std::monostate{});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return commandsSent(kStartCall) == 1; }));
    EXPECT_TRUE(callEngine.sessionWorking());
    commandNPressedSubject().onNext(std::monostate{});
    QTest::mouseClick(page.startRecordButton, Qt::LeftButton);
    settle(300);
    EXPECT_EQ(commandsSent(kStartCall), 1u);
    EXPECT_EQ(commandsSent(kObservePlayState), 0u);

    // Outside a call the button starts the media recording.
    callEngine.setSessionWorking(false);
    m_hub->setCallState(false);
    QTest::mouseClick(page.startRecordButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return commandsSent(kObservePlayState) == 1; }));
    EXPECT_EQ(page.startRecordButton->state(), TintColorButton::State::off);

    // Sound device not the dongle's: warning, fix button, and the start is refused.
    m_dongle->clearReceivedPackets();
    m_hub->setCallState(true);
    m_hub->SoundConnectedChangedSubject.accept(false);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));
    EXPECT_TRUE(page.pannelSoundFixButton->isVisible());
    EXPECT_FALSE(page.startRecordButton->isEnabled());
    commandNPressedSubject().onNext(std::monostate{});
    settle(300);
    EXPECT_EQ(commandsSent(kStartCall), 0u);

    // Unknown model: nothing starts, and a toast says why.
    m_hub->SoundConnectedChangedSubject.accept(true);
    m_hub->earbudsTypeChangedSubject.accept(EarbudsModelType::other);
    settle();
    ASSERT_TRUE(page.startRecordButton->isEnabled());
    commandNPressedSubject().onNext(std::monostate{});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.findChild<ToastView*>() != nullptr; }));
    EXPECT_EQ(page.findChild<ToastView*>()->message(), "暂不支持该耳机录音");
    settle(300);
    EXPECT_EQ(commandsSent(kStartCall), 0u);
    EXPECT_FALSE(callEngine.sessionWorking());

    // The dongle unplugged: only the kit-not-found box is left.
    m_dongle->stop();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !page.kitNotFoundBox->isHidden(); }));
    EXPECT_TRUE(page.cardStackView->isHidden());
    EXPECT_FALSE(page.startRecordButton->isEnabled());
    shoot(&page, "device-page-no-kit.png");
}

// The firmware version is the earbuds' own: a dash until they tell it, never a made-up one.
TEST_F(DevicePages, FirmwareVersionIsADashUntilTheEarbudsTellIt)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return m_hub->earbudsTypeChangedSubject.value() == EarbudsModelType::vanta; }));
    m_hub->SoundConnectedChangedSubject.accept(true);
    // Linked, and the earbuds not yet asked for their version.
    m_hub->setSppConnected(true);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.earbudsInfoStackView->isVisible(); }));
    EXPECT_EQ(page.earbudsHardVersionLabel->text(), "-");
    shoot(&page, "device-page-before-version.png");

    // The dongle reports the link; the application asks the earbuds, which answer.
    ASSERT_TRUE(m_dongle->pushSppState(SimulatedDongle::SppState::up));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.earbudsHardVersionLabel->text() == "2.1.0.7"; }))
        << page.earbudsHardVersionLabel->text().toStdString();
}

// Unplugged and plugged in again, the dongle links its earbuds again by itself: the page
// shows the kit and the earbuds connected with no command from anyone.
TEST_F(DevicePages, ReplugShowsTheKitAndItsEarbudsAgainByThemselves)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->SoundConnectedChangedSubject.accept(true);
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return m_hub->earbudsTypeChangedSubject.value() == EarbudsModelType::vanta; }));
    ASSERT_TRUE(m_dongle->pushSppState(SimulatedDongle::SppState::up));
    const auto allConnected = [&] {
        return !page.cardStackView->isHidden() && page.kitNotFoundBox->isHidden()
            && !page.earbudsInfoStackView->isHidden() && page.pannelBluetoothLabel->text() == "已连接（Sonquill Vanta）"
            && page.earbudsHardVersionLabel->text() == "2.1.0.7" && page.earbudsPowerProgress->value() == 80
            && page.startRecordButton->isEnabled();
    };
    ASSERT_TRUE(testsupport::processEventsUntil(allConnected));

    m_dongle->stop();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !page.kitNotFoundBox->isHidden(); }));
    EXPECT_TRUE(page.cardStackView->isHidden());
    EXPECT_FALSE(page.startRecordButton->isEnabled());

    ASSERT_TRUE(m_dongle->start());
    ASSERT_TRUE(testsupport::processEventsUntil(allConnected))
        << "kit shown " << !page.cardStackView->isHidden() << ", earbuds "
        << page.pannelBluetoothLabel->text().toStdString();
    EXPECT_TRUE(m_dongle->earbudsLinked());
    shoot(&page, "device-page-after-replug.png");
}

TEST_F(DevicePages, PairingListShowsThePhonesAndConnectsOne)
{
    KitPairDeviceListViewController list(m_hub, m_commands.get());
    list.show();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return list.collectionView()->count() == 2; }));
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return list.iconNameFor(list.dataSource()[0]) == "dongle_list_vanta"; }));
    EXPECT_EQ(list.dataSource()[0].name, "Sonquill Buds");
    EXPECT_EQ(list.iconNameFor(list.dataSource()[1]), "dongle_list_other");
    // The list is asked for twice on opening; each answer is a whole list of its own.
    settle(800);
    EXPECT_EQ(list.collectionView()->count(), 2);
    // The pointer over the first row.
    auto* cell = qobject_cast<PairDeviceCell*>(list.collectionView()->itemWidget(list.collectionView()->item(0)));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->deleteButton->isHidden());
    cell->mouseEntered();
    EXPECT_FALSE(cell->deleteButton->isHidden());
    shoot(&list, "pair-list.png");
    cell->mouseExited();
    EXPECT_TRUE(cell->deleteButton->isHidden());
    m_dongle->clearReceivedPackets();
    list.connectRow(1);
    list.connectRow(1);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return commandsSent(13) == 2; }));
    EXPECT_TRUE(list.collectionView()->selectedItems().isEmpty());

    // The dongle's answer and the rows agree: the connected headset says so, the one it
    // took the link from does not.
    const auto rowText = [&](int row) {
        auto* rowCell = qobject_cast<PairDeviceCell*>(list.collectionView()->itemWidget(list.collectionView()->item(row)));
        return rowCell ? rowCell->connectLabel->text() : QString();
    };
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return list.findChild<ToastView*>() != nullptr; }));
    EXPECT_EQ(list.findChild<ToastView*>()->message(), "连接成功");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return rowText(1) == "已连接" && rowText(0) == "未连接"; }));
    shoot(&list, "pair-list-connected-other.png");
    list.connectRow(0);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return rowText(0) == "已连接" && rowText(1) == "未连接"; }));
}

TEST_F(DevicePages, WelcomeAcceptsEarbudsAlreadyLinkedAfterItsDelay)
{
    m_hub->setSppConnected(true);
    WelcomeHomeController welcome(m_hub, m_commands.get());
    QWidget* success = nullptr;
    welcome.setSuccessHandler([&](QWidget* page) { success = page; });
    welcome.resize(900, 640);
    welcome.show();
    shoot(&welcome, "welcome.png");
    // The connection guide opens over it while it waits.
    welcome.findChild<QAbstractButton*>("guideButton")->click();
    auto* tip = welcome.findChild<WelcomeTipViewController*>();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isVisible());
    tip->closeButtonClick();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return success != nullptr; }, std::chrono::milliseconds(6000)));
    success->resize(900, 640);
    shoot(success, "success.png");
    delete success;
}

// Runs pactl against the sound server of the session; its output, or none on failure.
std::optional<QString> pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(testsupport::scaledMs(5000)) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST_F(DevicePages, SoundFixMakesTheKitsDevicesTheDefaults)
{
    if (!pactl({QStringLiteral("info")}))
        GTEST_SKIP() << "no sound server answers (run under scripts/with-test-services)";
    // The kit's speaker and microphone, as the sound server lists a plugged-in dongle.
    const QString usb = QStringLiteral("'device.bus=usb device.vendor.id=be57 device.product.id=0201 "
                                       "device.description=SonquillKit'");
    const auto sinkModule = pactl({"load-module", "module-null-sink", "sink_name=sq_kit_sink", "sink_properties=" + usb});
    // A remapped monitor, so that the capture device carries the kit's ids itself.
    const auto sourceModule = pactl({"load-module", "module-remap-source", "master=sq_kit_sink.monitor",
                                     "source_name=sq_kit_source", "source_properties=" + usb});
    const auto oldSink = pactl({"get-default-sink"});
    const auto oldSource = pactl({"get-default-source"});
    struct Restore {
        std::function<void()> run;
        ~Restore() { run(); }
    } restore{[&] {
        if (oldSink)
            pactl({"set-default-sink", *oldSink});
        if (oldSource)
            pactl({"set-default-source", *oldSource});
        for (const auto& module : {sinkModule, sourceModule})
            if (module)
                pactl({"unload-module", *module});
    }};
    ASSERT_TRUE(sinkModule && sourceModule);
    // A device of the computer's own is the default.
    const QString plainSink = QStringLiteral("sq_plain_sink");
    const auto plainModule = pactl({"load-module", "module-null-sink", "sink_name=" + plainSink});
    ASSERT_TRUE(plainModule);
    struct Unload {
        QString module;
        ~Unload() { pactl({"unload-module", module}); }
    } unloadPlain{*plainModule};
    ASSERT_TRUE(pactl({"set-default-sink", plainSink}));
    ASSERT_TRUE(pactl({"set-default-source", plainSink + ".monitor"}));

    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    // The hub follows the server's defaults, as in the application.
    m_hub->watchSoundDevices();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));
    EXPECT_FALSE(page.pannelSoundFixButton->isHidden());
    EXPECT_FALSE(page.startRecordButton->isEnabled());
    shoot(&page, "device-page-sound-error.png");

    QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
    // Once the server confirms the new defaults: a server may take them a moment after
    // it answered the click's request.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "正常"; }));
    EXPECT_EQ(pactl({"get-default-sink"}).value_or(""), "sq_kit_sink");
    EXPECT_EQ(pactl({"get-default-source"}).value_or(""), "sq_kit_source");
    EXPECT_TRUE(page.pannelSoundFixButton->isHidden());
}

// The sound server restarts under the application and comes back without the dongle's
// sound card: the page says so, and follows the new server from then on. A record then
// plays on the new server.
TEST_F(DevicePages, SoundCardFollowsARestartOfTheSoundServer)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    const SessionOnServer onServer(server.address());
    ASSERT_TRUE(server.setDefaults("kit_sink", "kit_source"));

    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->setSppConnected(true);
    m_hub->watchSoundDevices();
    const auto soundIs = [&](const char* text, bool canRecord) {
        return testsupport::processEventsUntil([&] {
            return page.pannelSoundLabel->text() == text && page.startRecordButton->isEnabled() == canRecord;
        });
    };
    ASSERT_TRUE(soundIs("正常", true));

    ASSERT_TRUE(server.restart(false));
    EXPECT_TRUE(soundIs("异常", false)) << page.pannelSoundLabel->text().toStdString();
    EXPECT_FALSE(page.pannelSoundFixButton->isHidden());
    shoot(&page, "device-page-sound-after-restart.png");

    // The dongle's pair comes back and is chosen.
    ASSERT_TRUE(server.load("kit_sink"));
    ASSERT_TRUE(server.load("kit_source"));
    ASSERT_TRUE(server.setDefaults("kit_sink", "kit_source"));
    EXPECT_TRUE(soundIs("正常", true)) << page.pannelSoundLabel->text().toStdString();
    EXPECT_TRUE(page.pannelSoundFixButton->isHidden());
    shoot(&page, "device-page-sound-back-after-restart.png");

    // A record is heard on the new server's default sink, the dongle's.
    constexpr int kRate = EPAudioPlayer::kSampleRate;
    const auto noise = audiotest::speechBandNoise(1.0, 5, kRate);
    std::vector<uint8_t> pcm(noise.size() * 2);
    std::memcpy(pcm.data(), noise.data(), pcm.size());
    const std::string file = m_folder.path() + "/record.wav";
    EPWAVEHelper::writeWaveHeaderData(file, pcm);
    SinkRecorder recorder(server.address(), "kit_sink.monitor", server.channels("kit_sink.monitor"));
    ASSERT_TRUE(recorder.waitUntilRecording());
    EPAudioPlayer player(file);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
    player.play();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::playing; }));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; },
                                                std::chrono::seconds(10)));
    ASSERT_TRUE(recorder.catchUp());
    recorder.finish();
    const auto blocks = audiotest::locateBlocks(recorder.samples(), noise, size_t(kRate / 50));
    const auto heard = std::count_if(blocks.begin(), blocks.end(), [](const auto& at) { return at.has_value(); });
    EXPECT_GE(heard, 25) << "of the record's 50 blocks of 20 ms";
}

// 修复 pressed while the sound server restarts: just before the new server listens, and
// just after, while the application is connecting to it again. The new server has the
// kit's pair but the computer's own devices as its defaults. The fix waits for the server
// rather than judging an empty list, and the card ends at 正常; no toast is shown.
TEST_F(DevicePages, SoundFixDuringARestartOfTheSoundServerWaitsForIt)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    const SessionOnServer session(server.address());
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->setSppConnected(true);
    m_hub->watchSoundDevices();
    bool toastSeen = false;
    const auto soundIs = [&](const char* text, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        return testsupport::processEventsUntil(
            [&] {
                toastSeen = toastSeen || page.findChild<ToastView*>() != nullptr;
                return page.pannelSoundLabel->text() == text;
            },
            bound);
    };
    const auto press = [&] { QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton); };

    for (const bool beforeListening : {true, false}) {
        SCOPED_TRACE(beforeListening ? "pressed just before the server listens" : "pressed just after");
        ASSERT_TRUE(server.setDefaults("kit_sink", "kit_source"));
        ASSERT_TRUE(soundIs("正常"));
        server.stop();
        ASSERT_TRUE(soundIs("异常")) << "the kit's sound went with the server";
        ASSERT_FALSE(page.pannelSoundFixButton->isHidden());
        if (beforeListening) {
            ASSERT_TRUE(server.start(true, "plain_sink", "plain_source", [&] {
                press();
                // The fix waits: the card still says 异常, and nothing says the card is missing.
                shoot(&page, "device-page-sound-fix-pressed-before-the-server-is-back.png");
            }));
        } else {
            ASSERT_TRUE(server.start(true, "plain_sink", "plain_source"));
            press();
        }
        EXPECT_TRUE(soundIs("正常")) << page.pannelSoundLabel->text().toStdString();
        EXPECT_EQ(server.defaultSink(), "kit_sink");
        EXPECT_EQ(server.defaultSource(), "kit_source");
        // A message the fix would give comes with its result, before the card changes; a
        // moment more lets a late one show.
        testsupport::processEventsUntil([&] { return (toastSeen = toastSeen || page.findChild<ToastView*>()); },
                                        std::chrono::milliseconds(300));
        if (auto* toast = page.findChild<ToastView*>())
            ADD_FAILURE() << "toast: " << toast->message().toStdString();
        EXPECT_FALSE(toastSeen);
        shoot(&page, beforeListening ? "device-page-sound-fixed-after-restart.png"
                                     : "device-page-sound-fixed-just-after-restart.png");
    }
}

// 修复 pressed while the sound server restarts, the kit's card coming only a moment after
// the new server listens (as the server, or what loads the card into it, makes it) or not
// at all. The fix waits for the card, its button saying so, and judges once it is there:
// the card ends at 正常 with no message; or once the wait is over: the card-missing
// message once, not before.
TEST_F(DevicePages, SoundFixDuringARestartWaitsForTheKitsCard)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    const SessionOnServer session(server.address());
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->setSppConnected(true);
    m_hub->watchSoundDevices();
    std::vector<QPointer<ToastView>> toasts;
    std::vector<QString> messages;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> firstToast;
    const auto lookForToasts = [&] {
        for (auto* toast : page.findChildren<ToastView*>()) {
            if (std::find(toasts.begin(), toasts.end(), toast) != toasts.end())
                continue;
            toasts.emplace_back(toast);
            messages.push_back(toast->message());
            if (!firstToast)
                firstToast = Clock::now();
        }
    };
    const auto watchFor = [&](const std::function<bool()>& condition, std::chrono::milliseconds bound) {
        return testsupport::processEventsUntil(
            [&] {
                lookForToasts();
                return condition();
            },
            bound);
    };
    const auto soundIs = [&](const char* text) {
        return watchFor([&] { return page.pannelSoundLabel->text() == text; }, testsupport::scaled(std::chrono::seconds(5)));
    };
    const auto busy = [&] {
        return !page.pannelSoundFixButton->isEnabled() && page.pannelSoundFixButton->text() == "修复中…";
    };

    for (const bool cardComes : {true, false}) {
        SCOPED_TRACE(cardComes ? "the card comes 0.5 s after the server listens" : "the card never comes");
        toasts.clear();
        messages.clear();
        firstToast.reset();
        ASSERT_TRUE(server.setDefaults("kit_sink", "kit_source"));
        ASSERT_TRUE(soundIs("正常"));
        server.stop();
        ASSERT_TRUE(soundIs("异常")) << "the kit's sound went with the server";
        // Back with the computer's own devices only: no USB card at all until the kit's.
        ASSERT_TRUE(server.start(false, "plain_sink", "plain_source", [&] {
            ASSERT_TRUE(server.unload("other_usb_source"));
            ASSERT_TRUE(server.unload("other_usb_sink"));
            QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
            EXPECT_TRUE(busy());
        }));
        const auto listening = Clock::now();
        if (cardComes) {
            watchFor([] { return false; }, std::chrono::milliseconds(500));
            EXPECT_TRUE(busy()) << "the fix waits for the card";
            shoot(&page, "device-page-sound-fix-waiting-for-the-card.png");
            ASSERT_TRUE(server.load("kit_sink"));
            ASSERT_TRUE(server.load("kit_source"));
            EXPECT_TRUE(soundIs("正常")) << page.pannelSoundLabel->text().toStdString();
            EXPECT_EQ(server.defaultSink(), "kit_sink");
            EXPECT_EQ(server.defaultSource(), "kit_source");
            // A message would have come with the fix's judgement, before the card changed; a
            // moment more lets a late one show.
            watchFor([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
            EXPECT_FALSE(busy());
        } else {
            EXPECT_TRUE(watchFor([&] { return !toasts.empty(); }, testsupport::scaled(std::chrono::seconds(10))));
            ASSERT_TRUE(firstToast);
            // The wait for the card begins once the new server is connected, after it listens.
            EXPECT_GE(*firstToast - listening, std::chrono::milliseconds(2500)) << "the card was judged missing early";
            watchFor([] { return false; }, std::chrono::milliseconds(1000));
            EXPECT_EQ(messages, std::vector<QString>{"未找到 Dongle 的声卡，请确认 Dongle 已插好"});
            EXPECT_EQ(page.pannelSoundLabel->text(), "异常");
            EXPECT_FALSE(busy());
            EXPECT_TRUE(page.pannelSoundFixButton->isEnabled());
            shoot(&page, "device-page-sound-fix-card-never-came.png");
        }
    }
}

// The server comes where no watch sees it (a place client.conf names), long before the
// session's next try: 修复 tries at once, and makes the kit's pair the defaults.
TEST_F(DevicePages, SoundFixTriesTheServerAtOnceWhateverTryIsPending)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    ASSERT_TRUE(server.setDefaults("plain_sink", "plain_source"));
    const std::string conf = m_folder.path() + "/client.conf";
    const std::string place = m_folder.path() + "/elsewhere/native";
    const std::string runtime = m_folder.path() + "/runtime";
    std::filesystem::create_directories(runtime);
    testsupport::writeFile(conf, "default-server = unix:" + place + "\n");
    const SessionEnvironment session({{"PULSE_SERVER", std::nullopt},
                                      {"PULSE_CLIENTCONFIG", conf},
                                      {"PULSE_RUNTIME_PATH", std::nullopt},
                                      {"XDG_RUNTIME_DIR", runtime},
                                      {"DISPLAY", std::nullopt}});
    // The next try a minute away, longer than any wait below.
    PulseAudioSession::shared().setSlowestTryForTesting(std::chrono::minutes(1));
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->watchSoundDevices();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));

    std::filesystem::create_directories(std::filesystem::path(place).parent_path());
    std::filesystem::create_symlink(server.address().substr(std::string("unix:").size()), place);
    testsupport::processEventsFor(std::chrono::milliseconds(500));
    ASSERT_EQ(server.defaultSink(), "plain_sink");
    QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "正常"; },
                                                testsupport::scaled(std::chrono::seconds(5))))
        << page.pannelSoundLabel->text().toStdString();
    EXPECT_EQ(server.defaultSink(), "kit_sink");
    EXPECT_EQ(server.defaultSource(), "kit_source");
    EXPECT_EQ(page.findChild<ToastView*>(), nullptr);
}

// The sound server restarts, and its new socket is there a few hundred ms before it
// listens (as pipewire-pulse makes it): the session tries it when it appears, is refused,
// and tries again soon, wherever the socket is among the places libpulse looks. The page
// is 正常 again within about a second of the server listening.
TEST_F(DevicePages, SoundFollowsAServerThatMakesItsSocketBeforeItListens)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    ASSERT_TRUE(server.setDefaults("kit_sink", "kit_source"));
    const std::string serverSocket = server.address().substr(std::string("unix:").size());

    enum class Place { runtimeFolder, firstOfList, secondOfList };
    for (const Place where : {Place::runtimeFolder, Place::firstOfList, Place::secondOfList}) {
        SCOPED_TRACE(where == Place::runtimeFolder ? "the runtime folder's socket, nothing named"
                     : where == Place::firstOfList ? "the first of PULSE_SERVER's two sockets"
                                                   : "the second of PULSE_SERVER's two sockets");
        testsupport::TemporaryDirectory folder;
        const std::string runtime = folder.path() + "/runtime";
        const std::string conf = folder.path() + "/client.conf";
        // The stand-in passes bytes and descriptors on, but not where each descriptor
        // belongs among the bytes: no memory is shared with the server through it.
        testsupport::writeFile(conf, "enable-shm = no\n");
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // The other place of the list: a folder with no server in it.
        const std::string other = folder.path() + "/other/native";
        std::filesystem::create_directories(folder.path() + "/other");
        const std::string place = where == Place::runtimeFolder ? runtime + "/pulse/native" : folder.path() + "/sound/native";
        std::optional<std::string> list;
        if (where == Place::firstOfList)
            list = "unix:" + place + " unix:" + other;
        else if (where == Place::secondOfList)
            list = "unix:" + other + " unix:" + place;
        const SessionEnvironment session({{"PULSE_SERVER", list},
                                          {"PULSE_CLIENTCONFIG", conf},
                                          {"PULSE_RUNTIME_PATH", std::nullopt},
                                          {"XDG_RUNTIME_DIR", runtime},
                                          {"DISPLAY", std::nullopt}});
        LateListeningSocket socket(place, serverSocket);
        ASSERT_TRUE(socket.start(std::chrono::milliseconds(0)));
        // A page, and a hub following the sound server, for each way the session looks.
        auto hub = DongleKitManager::create({.watchSoundDevices = false});
        KitDeviceViewController page(hub, m_commands.get());
        page.resize(900, 640);
        page.show();
        hub->setSppConnected(true);
        hub->watchSoundDevices();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "正常"; }));

        for (int restart = 0; restart < 2; ++restart) {
            SCOPED_TRACE("restart " + std::to_string(restart + 1));
            socket.stop();
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }))
                << "the kit's sound went with the server";
            testsupport::processEventsFor(std::chrono::milliseconds(200));
            ASSERT_TRUE(socket.start(std::chrono::milliseconds(400)));
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return socket.listening(); }));
            EXPECT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "正常"; },
                                                        std::chrono::milliseconds(1200)))
                << "still " << page.pannelSoundLabel->text().toStdString() << " "
                << std::chrono::duration_cast<std::chrono::milliseconds>(LateListeningSocket::Clock::now()
                                                                         - socket.listeningSince())
                       .count()
                << " ms after the server listens";
        }
        socket.stop();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));
    }
}

// The whole sound stack restarts (on PipeWire the graph, its session manager and its
// PulseAudio server), the new server's socket there a moment before it listens, in the
// runtime folder where libpulse looks by itself; 修复 is pressed meanwhile: before the new
// socket is there, or once it is there but refuses. Every time the fix judges
// on the server that came back: the card ends at 正常, and no message is shown.
TEST_F(DevicePages, SoundFixDuringARestartOfTheWholeSoundStackJudgesTheServerThatCameBack)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    const std::string serverSocket = server.address().substr(std::string("unix:").size());
    const std::string runtime = m_folder.path() + "/runtime";
    const std::string conf = m_folder.path() + "/client.conf";
    // No memory shared with the server through the stand-in (see above).
    testsupport::writeFile(conf, "enable-shm = no\n");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const SessionEnvironment session({{"PULSE_SERVER", std::nullopt},
                                      {"PULSE_CLIENTCONFIG", conf},
                                      {"PULSE_RUNTIME_PATH", std::nullopt},
                                      {"XDG_RUNTIME_DIR", runtime},
                                      {"DISPLAY", std::nullopt}});
    LateListeningSocket socket(runtime + "/pulse/native", serverSocket);
    ASSERT_TRUE(server.setDefaults("kit_sink", "kit_source"));
    ASSERT_TRUE(socket.start(std::chrono::milliseconds(0)));
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->setSppConnected(true);
    m_hub->watchSoundDevices();
    std::vector<QString> messages;
    std::vector<QPointer<ToastView>> toasts;
    const auto soundIs = [&](const char* text, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        return testsupport::processEventsUntil(
            [&] {
                for (auto* toast : page.findChildren<ToastView*>()) {
                    if (std::find(toasts.begin(), toasts.end(), toast) == toasts.end()) {
                        toasts.emplace_back(toast);
                        messages.push_back(toast->message());
                    }
                }
                return page.pannelSoundLabel->text() == text;
            },
            bound);
    };
    ASSERT_TRUE(soundIs("正常"));

    for (int round = 0; round < 4; ++round) {
        const bool beforeSocket = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round + 1)
                     + (beforeSocket ? ", pressed before the new socket is there" : ", pressed while the new socket refuses"));
        socket.stop();
        server.stopStack();
        ASSERT_TRUE(soundIs("异常")) << "the kit's sound went with the server";
        ASSERT_FALSE(page.pannelSoundFixButton->isHidden());
        // Back with the kit's card, but the computer's own devices the defaults. (How long
        // the stack takes to start is no part of the fix's wait: on a busy machine it can
        // be longer than that.)
        ASSERT_TRUE(server.startStack(true, "plain_sink", "plain_source")) << server.log();
        if (beforeSocket)
            QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
        ASSERT_TRUE(socket.start(std::chrono::milliseconds(300)));
        if (!beforeSocket)
            QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
        EXPECT_TRUE(soundIs("正常")) << page.pannelSoundLabel->text().toStdString();
        EXPECT_EQ(server.defaultSink(), "kit_sink");
        EXPECT_EQ(server.defaultSource(), "kit_source");
        // A message the fix would give comes with its result; a moment more lets a late one show.
        soundIs("", std::chrono::milliseconds(300));
        EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
        EXPECT_TRUE(page.pannelSoundFixButton->isEnabled()) << "the fix is over";
        messages.clear();
    }
}

// A server that never sends the notice of a default change (PipeWire now and then sends
// it to none of its clients): the page still shows what 修复 made, as the session asks
// the server again after its own change.
TEST_F(DevicePages, SoundFixIsShownWhenTheServerSendsNoNotice)
{
    SoundDeviceServer server;
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.running()) << "the private sound server did not start:\n" << server.log();
    const SessionOnServer session(server.address());
    ASSERT_TRUE(server.setDefaults("plain_sink", "plain_source"));
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->watchSoundDevices();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));

    PulseAudioSession::shared().dropServerEventsForTesting(true);
    QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "正常"; },
                                                std::chrono::milliseconds(1500)))
        << page.pannelSoundLabel->text().toStdString();
    EXPECT_EQ(server.defaultSink(), "kit_sink");
    EXPECT_EQ(server.defaultSource(), "kit_source");
}

// No sound server at all, nor one coming within the fix's wait: the page says that the
// server is missing, not the card.
TEST_F(DevicePages, SoundFixWithoutASoundServerSaysTheServerIsMissing)
{
    const SessionOnServer onServer("unix:" + m_folder.path() + "/no-sound-server/native");
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->setSppConnected(true);
    m_hub->watchSoundDevices();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));
    QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.findChild<ToastView*>() != nullptr; },
                                                std::chrono::seconds(10)));
    EXPECT_EQ(page.findChild<ToastView*>()->message(), "未连接到系统声音服务，请稍后再试");
    shoot(&page, "device-page-sound-fix-without-server.png");
}

TEST_F(DevicePages, SoundFixWithoutTheKitsSoundCardSaysSo)
{
    if (!pactl({QStringLiteral("info")}))
        GTEST_SKIP() << "no sound server answers (run under scripts/with-test-services)";
    // The test sound server has only the computer's own (null) devices.
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    m_hub->SoundConnectedChangedSubject.accept(false);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundFixButton->isVisible(); }));
    QTest::mouseClick(page.pannelSoundFixButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.findChild<ToastView*>() != nullptr; }));
    EXPECT_EQ(page.findChild<ToastView*>()->message(), "未找到 Dongle 的声卡，请确认 Dongle 已插好");
}

TEST_F(DevicePages, LanguageMenuStoresTheChosenDomainAndLanguage)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    std::vector<AppSetting::Recording> sent;
    auto watch = recordingSettingChangedSubject().subscribe([&](const AppSetting::Recording& r) { sent.push_back(r); });
    page.toggleRecordSettingBox();
    std::unique_ptr<QMenu> menu(page.makeLanguageMenu());
    ASSERT_EQ(menu->actions().size(), 25);
    EXPECT_EQ(menu->actions()[0]->text(), "语言");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    QMenu* domains = menu->actions()[1]->menu();
    ASSERT_NE(domains, nullptr);
    ASSERT_EQ(domains->actions().size(), 10);

    // The medical domain of Mandarin: the domain, then the language, each sent and saved.
    const QString medical = QString::fromStdString(RecognitionDisplayNames::text("domain_medical")) + "  ";
    QAction* medicalItem = nullptr;
    for (QAction* action : domains->actions())
        if (action->text() == medical)
            medicalItem = action;
    ASSERT_NE(medicalItem, nullptr);
    auto english = UserAccountManager::shared().appSetting().recordingSetting();
    english.language = LanguageCode::en;
    UserAccountManager::shared().setRecordingSetting(english);
    sent.clear();
    medicalItem->trigger();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].domian.wrappedValue.rawValue(), "medical");
    EXPECT_EQ(sent[1].language.wrappedValue.rawValue(), "cn");
    EXPECT_EQ(page.languageButton->customText(), QString::fromStdString(RecognitionDisplayNames::text("cn_lang_name")));

    // A language keeps the domain.
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromStdString(RecognitionDisplayNames::text("ja_lang_name")))
            action->trigger();
    ASSERT_EQ(sent.size(), 3u);
    const auto stored = UserAccountManager::shared().appSetting().recordingSetting();
    EXPECT_EQ(stored.language.wrappedValue.rawValue(), "ja");
    EXPECT_EQ(stored.domian.wrappedValue.rawValue(), "medical");

    // A title that is neither changes nothing.
    page.applyMenuChoice(QStringLiteral("不存在的语言"));
    EXPECT_EQ(sent.size(), 3u);
    watch.dispose();
}

TEST_F(DevicePages, RecordSettingBoxClosesOnAClickOutsideIt)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, testsupport::scaledMs(5000)));
    QTest::mouseClick(page.recordSettingButton, Qt::LeftButton);
    ASSERT_TRUE(page.recordSettingBox->isVisible());
    EXPECT_EQ(page.recordSettingButton->state(), TintColorButton::State::on);
    shoot(&page, "device-page-settings-box.png");

    QTest::mouseClick(page.recordSettingBox, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(page.recordSettingBox->isVisible());
    QTest::mouseClick(page.rightViewImageView, Qt::RightButton);
    EXPECT_FALSE(page.recordSettingBox->isVisible());
    EXPECT_EQ(page.recordSettingButton->state(), TintColorButton::State::off);
    EXPECT_FALSE(page.hasOutsideClickMonitor());

    // Open and closed again with its button: one monitor stays until the next click away.
    QTest::mouseClick(page.recordSettingButton, Qt::LeftButton);
    QTest::mouseClick(page.recordSettingButton, Qt::LeftButton);
    EXPECT_FALSE(page.recordSettingBox->isVisible());
    EXPECT_TRUE(page.hasOutsideClickMonitor());
    QTest::mouseClick(page.rightViewImageView, Qt::LeftButton);
    EXPECT_FALSE(page.hasOutsideClickMonitor());
    EXPECT_FALSE(page.recordSettingBox->isVisible());
}

TEST_F(DevicePages, PageButtonsOpenTheirSheets)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    QTest::mouseClick(page.guideButton, Qt::LeftButton);
    auto* guide = page.findChild<KitUserGuideViewController*>();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    guide->closeButtonClick();
    QTest::mouseClick(page.questionButton, Qt::LeftButton);
    auto* help = page.findChild<KitMeetQuestionViewController*>();
    ASSERT_NE(help, nullptr);
    help->resize(help->sizeHint());
    shoot(help, "question-sheet.png");
    help->clickClose();
    page.sppFaildButtonClick();
    auto* notice = page.findChild<WelcomeNoticeSheet*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->kind(), WelcomeNoticeSheet::Kind::budUnsupported);
    shoot(notice, "bud-unsupported-sheet.png");
}

// The problems sheet shows its answers on the sheet's own colour, not on a grey box of
// the style's.
TEST_F(DevicePages, QuestionSheetAnswersLieOnTheSheetItself)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    QTest::mouseClick(page.questionButton, Qt::LeftButton);
    auto* help = page.findChild<KitMeetQuestionViewController*>();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help, testsupport::scaledMs(5000)));
    settle(50);
    const QImage image = help->grab().toImage();
    const QColor sheet = image.pixelColor(8, image.height() / 2);
    EXPECT_EQ(sheet.rgb(), Asset::Greytone_BG().color().rgb());
    // Down the right margin of the answers, beside every line of text.
    auto* answers = help->findChild<QScrollArea*>();
    ASSERT_NE(answers, nullptr);
    const QRect area(answers->viewport()->mapTo(help, QPoint(0, 0)), answers->viewport()->size());
    int sampled = 0;
    for (int y = area.top() + 2; y < area.bottom() - 2; y += 7, ++sampled)
        EXPECT_EQ(image.pixelColor(area.right() - 2, y).rgb(), sheet.rgb()) << "at y " << y;
    EXPECT_GT(sampled, 20);
    help->clickClose();
}

// The Mandarin domains, a submenu of the language menu, are written like the menu.
TEST_F(DevicePages, MandarinDomainsUseTheLanguageMenusFont)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    page.resize(900, 640);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, testsupport::scaledMs(5000)));
    QTest::mouseClick(page.recordSettingButton, Qt::LeftButton);
    ASSERT_TRUE(page.recordSettingBox->isVisible());
    QTest::mouseClick(page.languageButton, Qt::LeftButton);
    QMenu* languages = nullptr;
    ASSERT_TRUE(testsupport::processEventsUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("languageMenu") && widget->isVisible())
                languages = qobject_cast<QMenu*>(widget);
        return languages != nullptr;
    }));
    auto* domains = languages->findChild<QMenu*>(QStringLiteral("domainMenu"));
    ASSERT_NE(domains, nullptr);
    languages->setActiveAction(domains->menuAction());
    QTest::keyClick(languages, Qt::Key_Right);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return domains->isVisible(); }));
    EXPECT_EQ(QFontInfo(domains->font()).pixelSize(), 14);
    EXPECT_EQ(QFontInfo(domains->font()).pixelSize(), QFontInfo(languages->font()).pixelSize());
    // Rows of the same height as the languages' rows.
    EXPECT_EQ(domains->actionGeometry(domains->actions().first()).height(),
              languages->actionGeometry(languages->actions().at(2)).height());
    domains->close();
    languages->close();
}

// Pages used with the mouse show no focus frame on the link the focus lands on when
// they appear; Tab shows it where the focus goes.
TEST_F(DevicePages, NoFocusFrameUntilTheKeyboardMovesTheFocus)
{
    const auto ringOn = [](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        const QColor at = image.pixelColor(image.width() / 2, 1);
        const QColor ring = ControlPainting::focusRingColor();
        return std::abs(at.red() - ring.red()) + std::abs(at.green() - ring.green()) + std::abs(at.blue() - ring.blue()) < 60;
    };
    struct Page {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        QString firstLink;
    };
    const std::vector<Page> pages{
        // Which of its links comes first depends on the kit's state.
        {"device page", [&] { return std::make_unique<KitDeviceViewController>(m_hub, m_commands.get()); }, QString()},
        {"welcome page", [&] { return std::make_unique<WelcomeHomeController>(m_hub, m_commands.get()); },
         QStringLiteral("连接遇到问题？查看连接指南")},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.name);
        auto page = p.make();
        page->resize(900, 640);
        page->show();
        QApplication::setActiveWindow(page.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), testsupport::scaledMs(5000)));
        // The person works with the mouse.
        QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(page->width() - 2, page->height() - 2));
        ASSERT_TRUE(testsupport::processEventsUntil([] { return QApplication::focusWidget() != nullptr; }));
        auto* first = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        ASSERT_NE(first, nullptr);
        if (!p.firstLink.isEmpty()) {
            EXPECT_EQ(first->text(), p.firstLink);
        }
        EXPECT_FALSE(ringOn(first)) << "a focus frame right after the page appeared";

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle(20);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(ringOn(focused)) << "no focus frame after Tab on " << focused->metaObject()->className();
        page->hide();
    }
}

TEST_F(DevicePages, DeletingAPairingSendsTheCommandOnlyAfterConfirmation)
{
    KitPairDeviceListViewController list(m_hub, m_commands.get());
    list.show();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return list.dataSource().size() == 2; }));
    const EPClassicDevice idle = list.dataSource()[1];
    const EPClassicDevice linked = list.dataSource()[0];
    ASSERT_FALSE(idle.connected);
    ASSERT_TRUE(linked.connected);
    constexpr uint8_t kDelete = 12, kList = 10;
    settle(300);
    m_dongle->clearReceivedPackets();

    const auto alertOf = [&] {
        auto alerts = list.findChildren<KitPlainAlertController*>();
        for (auto* alert : alerts)
            if (alert->isVisible())
                return alert;
        return static_cast<KitPlainAlertController*>(nullptr);
    };
    list.deletePairing(idle);
    auto* alert = alertOf();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleLabel()->text(), "删除配对关系");
    EXPECT_EQ(alert->contentLabel()->text(), "删除配对关系后，将无法自动连接到「办公室耳机」。\n是否确定要删除？");
    shoot(alert, "delete-pairing-alert.png");
    QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
    settle(600);
    EXPECT_EQ(commandsSent(kDelete), 0u);
    EXPECT_EQ(commandsSent(kList), 0u);

    // OK on a headset that is not connected: forgotten, and the list asked again.
    list.deletePairing(idle);
    alert = alertOf();
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->okButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return commandsSent(kDelete) == 1 && commandsSent(kList) >= 1; }));
    EXPECT_TRUE(list.isVisible());

    // The connected one: the list closes at once.
    list.deletePairing(linked);
    alert = alertOf();
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->okButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return commandsSent(kDelete) == 2; }));
    EXPECT_FALSE(list.isVisible());
}

TEST(GuidePages, DongleGuideSwitchesTabsAndKeepsTheShownOne)
{
    KitUserGuideViewController guide;
    guide.show();
    EXPECT_FALSE(guide.lightView->isHidden());
    EXPECT_TRUE(guide.opView->isHidden());
    EXPECT_EQ(guide.imageName(), "icon_home_guide_light");
    EXPECT_TRUE(guide.lightDesLabel->text().contains("白灯闪烁：正在寻找耳机<br/>白灯常亮：蓝牙连接成功"));
    EXPECT_TRUE(guide.shortPresslabel->text().contains("播放音频时：播放/暂停<br/>通话时：静音/取消静音"));
    shoot(&guide, "user-guide-light.png");

    QTest::mouseClick(guide.lightButton, Qt::LeftButton);
    EXPECT_EQ(guide.lightButton->state(), TintColorButton::State::off);
    EXPECT_FALSE(guide.lightView->isHidden());

    QTest::mouseClick(guide.opButton, Qt::LeftButton);
    EXPECT_TRUE(guide.lightView->isHidden());
    EXPECT_FALSE(guide.opView->isHidden());
    EXPECT_EQ(guide.imageName(), "icon_home_guide_op");
    EXPECT_EQ(guide.opButton->state(), TintColorButton::State::off);
    EXPECT_EQ(guide.lightButton->state(), TintColorButton::State::on);
    shoot(&guide, "user-guide-op.png");

    QTest::mouseClick(guide.lightButton, Qt::LeftButton);
    EXPECT_FALSE(guide.lightView->isHidden());
    EXPECT_EQ(guide.imageName(), "icon_home_guide_light");
    EXPECT_EQ(guide.opButton->state(), TintColorButton::State::on);
}

TEST(GuidePages, ConnectionGuideTabs)
{
    WelcomeTipViewController tip;
    tip.show();
    EXPECT_EQ(tip.titleLabel->text(), "Sonquill Kit 连接流程");
    EXPECT_TRUE(tip.guideThreeLabel->text().contains(
        "1、请长按 Sonquill Kit 的触控区域，直至白灯闪烁；<br/>2、请确保您的耳机正处于配对状态，并尽可能将其靠近 Sonquill Kit。"));
    shoot(&tip, "connection-guide-1.png");
    const QSize fixed = tip.size();
    EXPECT_EQ(tip.minimumSize(), fixed);
    EXPECT_EQ(tip.maximumSize(), fixed);

    // The link of the first tab opens the second.
    tip.findChild<TintColorButton*>("howPairButton")->click();
    EXPECT_EQ(tip.titleLabel->text(), "Sonquill 如何进入配对状态");
    EXPECT_FALSE(tip.guideTwoBox->isHidden());
    EXPECT_TRUE(tip.guideOneBox->isHidden());
    EXPECT_EQ(tip.pairButton->state(), TintColorButton::State::off);
    EXPECT_EQ(tip.connectButton->state(), TintColorButton::State::on);
    shoot(&tip, "connection-guide-2.png");

    struct Case {
        TintColorButton* button;
        QFrame* box;
        const char* title;
    };
    for (const Case& c : {Case{tip.failButton, tip.guideThreeBox, "无法完成配对？"},
                          Case{tip.failButton, tip.guideThreeBox, "无法完成配对？"},
                          Case{tip.connectButton, tip.guideOneBox, "Sonquill Kit 连接流程"},
                          Case{tip.pairButton, tip.guideTwoBox, "Sonquill 如何进入配对状态"}}) {
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(tip.titleLabel->text(), c.title);
        EXPECT_EQ(c.button->state(), TintColorButton::State::off) << c.title;
        int shown = 0;
        for (QFrame* box : {tip.guideOneBox, tip.guideTwoBox, tip.guideThreeBox})
            shown += box->isHidden() ? 0 : 1;
        EXPECT_EQ(shown, 1);
        EXPECT_FALSE(c.box->isHidden()) << c.title;
        for (TintColorButton* other : {tip.connectButton, tip.pairButton, tip.failButton}) {
            if (other != c.button) {
                EXPECT_EQ(other->state(), TintColorButton::State::on) << c.title;
            }
        }
    }
    tip.findChild<TintColorButton*>("failToPairButton")->click();
    EXPECT_EQ(tip.titleLabel->text(), "无法完成配对？");
    shoot(&tip, "connection-guide-3.png");
}

// Every caption of the connection guide's picture tabs shows in full: "…直至指示灯闪烁"
// of each edition, however many lines it takes at the caption's width.
TEST(GuidePages, ConnectionGuideCaptionsShowInFull)
{
    WelcomeTipViewController tip;
    tip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip, testsupport::scaledMs(5000)));
    for (TintColorButton* tab : {tip.pairButton, tip.connectButton}) {
        QTest::mouseClick(tab, Qt::LeftButton);
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
        QFrame* box = tab == tip.pairButton ? tip.guideTwoBox : tip.guideOneBox;
        ASSERT_TRUE(box->isVisible());
        int captions = 0;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->wordWrap() || !label->isVisible())
                continue;
            ++captions;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())))
                << label->text().toStdString();
        }
        EXPECT_EQ(captions, 3);
    }
}

TEST(GuidePages, PairingStepsAndConnectionHintsFollowTheirKind)
{
    const QString twoBoxSteps = "1. 打开盒盖，长按功能键直至指示灯闪烁；\n2. 保持耳机在盒内，将耳机盒靠近 Sonquill Kit；\n"
                                "3. Sonquill Kit 将自动完成配对，并显示配对成功。";
    struct Pairing {
        WelComeGuiderDevice device;
        const char* title;
        QString steps;
    };
    for (const auto& c :
         {Pairing{WelComeGuiderDevice::vanta, "与 Sonquill Vanta 配对", twoBoxSteps},
          Pairing{WelComeGuiderDevice::mirel, "与 Sonquill Mirel 配对", twoBoxSteps},
          Pairing{WelComeGuiderDevice::orsa, "与 Sonquill Orsa 配对",
                  "1. 拨动耳机侧面开关至开机状态；\n2. 分别长按两只耳机的触控区域直至指示灯闪烁（会有提示音）；\n"
                  "3. 将两只耳机靠近 Sonquill Kit；\n4. Sonquill Kit 将自动完成配对，并显示配对成功。"}}) {
        WelcomeGuiderController guider(c.device);
        EXPECT_EQ(guider.titleLabel->text(), c.title);
        EXPECT_EQ(guider.subTitleLabel->text(), c.steps);
        EXPECT_EQ(guider.footerLabel->text(), "*若一直未显示「配对成功」，请盖上盒盖，稍等片刻后再进行尝试。");
        EXPECT_TRUE(guider.imageView->pixmap().isNull());
        if (c.device == WelComeGuiderDevice::orsa) {
            guider.show();
            shoot(&guider, "pairing-steps-orsa.png");
        }
    }

    struct Hint {
        GuiderType type;
        const char* title;
        QString text;
        const char* image;
    };
    for (const auto& c : {Hint{GuiderType::connectBuds, "请将耳机靠近 Sonquill Kit",
                               "已配对耳机：请确保耳机已断开与其他设备的连接，靠近 Sonquill Kit 后将自动完成连接；\n\n"
                               "未配对耳机：请操作耳机进入配对状态，靠近 Sonquill Kit 后将自动完成配对与连接；",
                               "icon_home_connect_guider"},
                          Hint{GuiderType::connectFailure, "请关闭其他设备上的 Sonquill App",
                               "当前 Kit 无法与您的耳机建立数据连接，可能是因为耳机与其他设备上的 Sonquill App "
                               "仍处于数据连接状态。关闭后，Kit 将自动与您的耳机完成数据连接。",
                               ""},
                          Hint{GuiderType::soundError, "请将声音的输入/输出切换至 Sonquill Kit",
                               "进入系统偏好设置-声音；\n\n在输出（及输入）设备的菜单，选择 Sonquill Kit；", ""}}) {
        KitConnectGuiderAlertController hint(c.type);
        EXPECT_EQ(hint.titleLabel->text(), c.title);
        EXPECT_EQ(hint.subTitleLabel->text(), c.text);
        EXPECT_EQ(hint.imageName(), c.image);
        hint.show();
        shoot(&hint, (std::string("connection-hint-") + std::to_string(int(c.type)) + ".png").c_str());
    }
}

TEST(GuidePages, SuccessPageGuideButtonLeavesTheDongleGuideOverTheMainScreen)
{
    QWidget window;
    window.resize(900, 640);
    std::vector<bool> entered;
    auto* success = new WelcomeSuccussController([&](bool withGuide) { entered.push_back(withGuide); }, &window);
    success->resize(window.size());
    window.show();
    success->findChild<QAbstractButton*>("useGuiderButton")->click();
    ASSERT_EQ(entered, std::vector<bool>{true});
    auto* guide = window.findChild<KitUserGuideViewController*>();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    guide->closeButtonClick();
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    success->findChild<QAbstractButton*>("enterMainButton")->click();
    EXPECT_EQ(entered, (std::vector<bool>{true, false}));
    EXPECT_EQ(window.findChild<KitUserGuideViewController*>(), nullptr);

    // Without a way to the main screen the buttons stay on the page.
    WelcomeSuccussController orphan(nullptr);
    orphan.findChild<QAbstractButton*>("useGuiderButton")->click();
    EXPECT_EQ(orphan.findChild<KitUserGuideViewController*>(), nullptr);
}

} // namespace
