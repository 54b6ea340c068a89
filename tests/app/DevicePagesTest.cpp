#include "app/KitMainViewController.h"
#include "app/device/KitDeviceViewController.h"
#include "app/device/KitPairDeviceListViewController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/FakeBusinessApi.h"
#include "fakes/SimulatedDongle.h"
#include "network/ApiAccountBridge.h"
#include "support/TestSupport.h"
#include "uikit/controls/ToastView.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using Reply = FakeBusinessApi::Reply;

void shoot(QWidget* widget, const char* name)
{
    if (const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR"); !dir.isEmpty())
        widget->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

// A simulated dongle in the process, its earbuds known to the fake API as "W63".
class DevicePages : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        m_commands.reset();
        m_hid.reset();
        m_dongle.reset();
        m_hub.reset();
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        m_api.reset();
        ApiAccountBridge::setTokenProvider({});
    }
    testsupport::TemporaryDirectory m_folder;
    std::unique_ptr<FakeBusinessApi> m_api;
    std::unique_ptr<SimulatedDongle> m_dongle;
    std::unique_ptr<HidManager> m_hid;
    std::shared_ptr<DongleKitManager> m_hub;
    std::shared_ptr<CommandManager> m_commands;
};

TEST_F(DevicePages, DevicePageShowsTheLinkedEarbudsAndStartsOnlyWhenAllowed)
{
    KitDeviceViewController page(m_hub, m_commands.get());
    int sessions = 0;
    bool running = false;
    page.setEngines({[&] { return running; }, [&] { ++sessions; }});
    page.resize(900, 640);
    page.show();
    m_hub->setSppConnected(true);
    m_hub->setEarbudVer("2.1.0.7");
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return m_hub->earbudsTypeChangedSubject.value() == EarbudsModelType::vanta; }));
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

    // Ctrl+N during a call starts the call recording; not while a session runs.
    m_hub->setCallState(true);
    commandNPressedSubject().onNext(std::monostate{});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return sessions == 1; }));
    running = true;
    commandNPressedSubject().onNext(std::monostate{});
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(sessions, 1);
    running = false;

    // Sound device not the dongle's: warning, fix button, and the start is refused.
    m_hub->SoundConnectedChangedSubject.accept(false);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.pannelSoundLabel->text() == "异常"; }));
    EXPECT_TRUE(page.pannelSoundFixButton->isVisible());
    EXPECT_FALSE(page.startRecordButton->isEnabled());
    commandNPressedSubject().onNext(std::monostate{});
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(sessions, 1);

    // Unknown model: nothing starts, and a toast says why.
    m_hub->SoundConnectedChangedSubject.accept(true);
    m_hub->earbudsTypeChangedSubject.accept(EarbudsModelType::other);
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    commandNPressedSubject().onNext(std::monostate{});
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.findChild<ToastView*>() != nullptr; }));
    EXPECT_EQ(page.findChild<ToastView*>()->message(), "暂不支持该耳机录音");
    EXPECT_EQ(sessions, 1);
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
    shoot(&list, "pair-list.png");
    m_dongle->clearReceivedPackets();
    list.connectRow(1);
    list.connectRow(1);
    m_dongle->waitForPackets(2, std::chrono::seconds(3));
    EXPECT_GE(m_dongle->receivedPackets().size(), 2u);
    EXPECT_TRUE(list.collectionView()->selectedItems().isEmpty());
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
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return success != nullptr; }, std::chrono::milliseconds(6000)));
    success->resize(900, 640);
    shoot(success, "success.png");
    delete success;
}

} // namespace
