#include "device/DongleKitManager.h"
#include "device/SessionOnServer.h"
#include "device/PrivateSoundServerTest.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/AudioDevice.h"
#include "device/audio/PulseAudioSession.h"
#include "device/audio/PulseLibrary.h"
#include "device/audio/PulsePlaybackOutput.h"

#include "base/MainQueue.h"
#include "support/ThreadWakeups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool pulseMapped()
{
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libpulse.so") != std::string::npos;
}

// The sound devices of a private server.
class SoundDevices : public PrivateSoundServerTest {
protected:
    void setDefaults(const std::string& sink, const std::string& source)
    {
        ASSERT_TRUE(m_server->setDefaults(sink, source));
    }

    // True once the server's defaults are these: PipeWire answers a setting a moment
    // before it shows.
    bool defaultsBecome(const std::string& sink, const std::string& source)
    {
        return testsupport::processEventsUntil(
            [&] { return m_server->defaultSink() == sink && m_server->defaultSource() == source; });
    }
};

TEST_F(SoundDevices, ListsSinksAndCaptureDevicesButNoMonitors)
{
    const auto all = AudioDevice::allDevices();
    std::vector<std::string> outputs, inputs;
    for (const auto& device : AudioDevice::outputDevices())
        outputs.push_back(device.uid);
    for (const auto& device : AudioDevice::inputDevices())
        inputs.push_back(device.uid);
    EXPECT_EQ(outputs, (std::vector<std::string>{"kit_sink", "other_usb_sink", "plain_sink"}));
    EXPECT_EQ(inputs, (std::vector<std::string>{"kit_source", "other_usb_source", "plain_source"}));
    EXPECT_EQ(all.size(), 6u);

    const auto kit = *std::find_if(all.begin(), all.end(), [](const AudioDevice& d) { return d.uid == "kit_source"; });
    EXPECT_EQ(kit.name, "KitMic");
    EXPECT_TRUE(kit.isInput);
    EXPECT_FALSE(kit.isOutput);
    EXPECT_EQ(kit.transportType, AudioDevice::TransportType::usb);
    EXPECT_TRUE(kit.isKitDongle()) << "ids compare without regard to case";
    const auto plain = *std::find_if(all.begin(), all.end(), [](const AudioDevice& d) { return d.uid == "plain_sink"; });
    // PulseAudio's null sink says it is a software device (device.class "abstract");
    // PipeWire's says nothing of the kind, and a device that does not say is unknown.
    EXPECT_EQ(plain.transportType, m_server->kind() == SoundDeviceServer::Kind::pipeWire
                                       ? AudioDevice::TransportType::unknown
                                       : AudioDevice::TransportType::virtual_);
    EXPECT_FALSE(plain.isKitDongle());

    const nlohmann::json json = kit;
    EXPECT_EQ(json["transportType"], "usb");
    EXPECT_EQ(json.get<AudioDevice>(), kit);
}

TEST_F(SoundDevices, OnlyTheDonglesOwnPairAsDefaultsCounts)
{
    struct Case {
        const char* sink;
        const char* source;
        bool ready;
    } cases[] = {
        {"kit_sink", "kit_source", true},
        {"kit_sink", "plain_source", false},
        {"plain_sink", "kit_source", false},
        {"other_usb_sink", "kit_source", false},
        {"kit_sink", "other_usb_source", false},
        {"plain_sink", "plain_source", false},
        // A monitor only taps the dongle's output; it is no microphone.
        {"kit_sink", "kit_sink.monitor", false},
    };
    for (const auto& c : cases) {
        setDefaults(c.sink, c.source);
        EXPECT_EQ(AudioDevice::defaultDevicesAreUSB(), c.ready) << c.sink << " + " << c.source;
    }
}

TEST_F(SoundDevices, SettingTheDefaultsPicksTheDonglesPairAndLeavesAGoodOneAlone)
{
    setDefaults("plain_sink", "plain_source");
    AudioDevice::setUSBDeviceAsDefault();
    EXPECT_TRUE(defaultsBecome("kit_sink", "kit_source"));
    EXPECT_TRUE(AudioDevice::defaultDevicesAreUSB());

    // Another maker's USB headset is not the dongle while the dongle is there.
    setDefaults("other_usb_sink", "kit_source");
    AudioDevice::setUSBDeviceAsDefault();
    EXPECT_TRUE(defaultsBecome("kit_sink", "kit_source"));
}

TEST_F(SoundDevices, WithoutTheDongleAnyUsbDeviceCounts)
{
    ASSERT_TRUE(m_server->unload("kit_source"));
    ASSERT_TRUE(m_server->unload("kit_sink"));
    setDefaults("other_usb_sink", "plain_source");
    EXPECT_FALSE(AudioDevice::defaultDevicesAreUSB());
    AudioDevice::setUSBDeviceAsDefault();
    EXPECT_TRUE(defaultsBecome("other_usb_sink", "other_usb_source")) << "a USB output is left alone";
    EXPECT_TRUE(AudioDevice::defaultDevicesAreUSB());

    ASSERT_TRUE(m_server->unload("other_usb_source"));
    ASSERT_TRUE(m_server->unload("other_usb_sink"));
    setDefaults("plain_sink", "plain_source");
    AudioDevice::setUSBDeviceAsDefault();
    EXPECT_EQ(m_server->defaultSink(), "plain_sink") << "with no USB device nothing is written";
    EXPECT_FALSE(AudioDevice::defaultDevicesAreUSB());
}

TEST_F(SoundDevices, DefaultChangesReachListenersOnTheMainThread)
{
    struct Seen {
        std::atomic<int> input{0};
        std::atomic<int> output{0};
        std::atomic<bool> offMain{false};
        std::atomic<bool> active{true};
    };
    // The listener stays registered for the process; it stops counting after this test.
    auto seen = std::make_shared<Seen>();
    AudioDevice::addDefaultDeviceListener(
        [seen] {
            if (!seen->active)
                return;
            seen->offMain = seen->offMain || !base::MainQueue::isMainThread();
            ++seen->input;
        },
        [seen] {
            if (!seen->active)
                return;
            seen->offMain = seen->offMain || !base::MainQueue::isMainThread();
            ++seen->output;
        });
    ASSERT_TRUE(m_server->pactl("set-default-sink plain_sink"));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return seen->output >= 1; }));
    EXPECT_EQ(seen->input, 0);
    ASSERT_TRUE(m_server->pactl("set-default-source plain_source"));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return seen->input >= 1; }));
    EXPECT_FALSE(seen->offMain);
    // The server is asked again after each event, for a while: a change still counts once.
    testsupport::processEventsFor(1s);
    EXPECT_EQ(seen->output, 1);
    EXPECT_EQ(seen->input, 1);
    seen->active = false;
}

TEST_F(SoundDevices, TheHubFollowsTheServerThroughARestart)
{
    setDefaults("kit_sink", "kit_source");
    auto hub = DongleKitManager::create({.watchSoundDevices = true});
    ASSERT_TRUE(hub->SoundConnectedChangedSubject.value());

    // Back without the dongle's sound card: the defaults are the computer's own devices.
    ASSERT_TRUE(m_server->restart(false));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !hub->SoundConnectedChangedSubject.value(); }))
        << "the kit's sound went with the server";
    ASSERT_TRUE(m_server->load("kit_sink"));
    ASSERT_TRUE(m_server->load("kit_source"));
    setDefaults("kit_sink", "kit_source");
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return hub->SoundConnectedChangedSubject.value(); }))
        << "the new server's changes are followed";
}

TEST_F(SoundDevices, AServerThatStartsLateIsFollowedAtOnceAndWaitingForItWakesNothing)
{
    // Nothing answers where the session looks until the server's socket is linked there:
    // a server that starts makes its socket, in a folder that may itself come only then.
    testsupport::TemporaryDirectory folder;
    const std::string runtime = folder.path() + "/runtime";
    const std::string link = runtime + "/native";
    setenv("PULSE_SERVER", ("unix:" + link).c_str(), 1);
    auto hub = DongleKitManager::create({.watchSoundDevices = true});
    EXPECT_FALSE(hub->SoundConnectedChangedSubject.value());

    // The main thread sleeps meanwhile, and the session waits for the socket: nothing
    // of this process runs for ten seconds but the main thread's one wake-up at the end.
    std::this_thread::sleep_for(500ms);
    const auto before = ThreadWakeups::now();
    std::this_thread::sleep_for(10s);
    const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
    EXPECT_LE(ThreadWakeups::total(woke), 2) << ThreadWakeups::report(woke);

    // The server's defaults are the dongle's pair from its start: no event tells them.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(m_server->address().substr(std::string("unix:").size()).c_str(), link.c_str()), 0);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return hub->SoundConnectedChangedSubject.value(); }, 1s));
}

// The places where libpulse looks when no PULSE_SERVER names the server: client.conf (the
// file PULSE_CLIENTCONFIG names, empty unless given), the user's runtime folder and the
// system-wide instance; no display, so no X11 root window.
SessionEnvironment lookingWhereLibpulseLooks(const std::string& clientConf, const std::string& runtime,
                                             const std::optional<std::string>& server = std::nullopt)
{
    return SessionEnvironment({{"PULSE_SERVER", server},
                               {"PULSE_CLIENTCONFIG", clientConf},
                               {"PULSE_RUNTIME_PATH", std::nullopt},
                               {"XDG_RUNTIME_DIR", runtime},
                               {"DISPLAY", std::nullopt}});
}

// Makes `link` a way to the server's socket, with the folders it needs.
void linkSocket(const SoundDeviceServer& server, const std::string& link)
{
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::error_code error;
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(server.address().substr(std::string("unix:").size()), link);
}

// A server that client.conf alone names, with nothing in the runtime folder: the session
// follows it through a restart where it was, and, through its slow tries, to a place no
// watch sees once client.conf names that; while there is no server it hardly wakes.
TEST_F(SoundDevices, AServerThatOnlyClientConfNamesIsFollowedThroughARestartAndAMove)
{
    m_session.reset();
    testsupport::TemporaryDirectory folder;
    const std::string conf = folder.path() + "/client.conf";
    const std::string runtime = folder.path() + "/runtime";
    std::filesystem::create_directories(runtime);
    testsupport::writeFile(conf, "default-server = " + m_server->address() + "\n");
    const auto environment = lookingWhereLibpulseLooks(conf, runtime);
    setDefaults("kit_sink", "kit_source");
    auto hub = DongleKitManager::create({.watchSoundDevices = true});
    ASSERT_TRUE(hub->SoundConnectedChangedSubject.value());
    // A slow try comes every 10 s at most.
    const auto followed = [&](bool ready) {
        return testsupport::processEventsUntil([&] { return hub->SoundConnectedChangedSubject.value() == ready; },
                                               testsupport::scaled(12s));
    };

    m_server->stop();
    ASSERT_TRUE(followed(false));
    std::this_thread::sleep_for(500ms);
    constexpr auto kGone = 6s;
    const auto before = ThreadWakeups::now();
    std::this_thread::sleep_for(kGone);
    const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
    EXPECT_LE(ThreadWakeups::total(woke), kGone / 1s) << "at most once a second\n" << ThreadWakeups::report(woke);
    ASSERT_TRUE(m_server->start(true));
    EXPECT_TRUE(followed(true)) << "back where client.conf names it";

    // client.conf names another place; the server, running already, comes there later.
    const std::string moved = folder.path() + "/moved/native";
    testsupport::writeFile(conf, "default-server = unix:" + moved + "\n");
    m_server->stop();
    ASSERT_TRUE(followed(false));
    ASSERT_TRUE(m_server->start(true));
    testsupport::processEventsFor(500ms);
    EXPECT_FALSE(hub->SoundConnectedChangedSubject.value()) << "nothing answers where client.conf points";
    linkSocket(*m_server, moved);
    EXPECT_TRUE(followed(true)) << "found at the place client.conf names now";
}

// The user's runtime folder goes (the end of a login) and is made again, and a server then
// starts in it: the session finds it, named by PULSE_SERVER or by nothing at all.
TEST_F(SoundDevices, AServerInARuntimeFolderRemovedAndMadeAgainIsFollowed)
{
    m_session.reset();
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "PULSE_SERVER names the socket" : "libpulse's own place in the runtime folder");
        testsupport::TemporaryDirectory folder;
        const std::string conf = folder.path() + "/client.conf";
        testsupport::writeFile(conf, "");
        const std::string runtime = folder.path() + "/runtime";
        const std::string socket = runtime + "/pulse/native";
        linkSocket(*m_server, socket);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const auto environment
            = lookingWhereLibpulseLooks(conf, runtime, named ? std::optional<std::string>("unix:" + socket) : std::nullopt);
        setDefaults("kit_sink", "kit_source");
        auto hub = DongleKitManager::create({.watchSoundDevices = true});
        ASSERT_TRUE(hub->SoundConnectedChangedSubject.value());

        m_server->stop();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !hub->SoundConnectedChangedSubject.value(); }));
        removeRuntimeFolder(runtime);
        testsupport::processEventsFor(200ms);
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        testsupport::processEventsFor(200ms);
        ASSERT_TRUE(m_server->start(true));
        linkSocket(*m_server, socket);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return hub->SoundConnectedChangedSubject.value(); },
                                                    testsupport::scaled(12s)));
    }
}

TEST_F(SoundDevices, HubPublishesWhetherTheKitSoundIsReady)
{
    setDefaults("plain_sink", "kit_source");
    auto hub = DongleKitManager::create({.watchSoundDevices = true});
    EXPECT_FALSE(hub->SoundConnectedChangedSubject.value());
    ASSERT_TRUE(m_server->pactl("set-default-sink kit_sink"));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return hub->SoundConnectedChangedSubject.value(); }));
    ASSERT_TRUE(m_server->pactl("set-default-source plain_source"));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !hub->SoundConnectedChangedSubject.value(); }));
}

// The sound server's library comes with the first question to the server, not with the
// program or the process's hub: every test runs in a process of its own.
TEST_F(SoundDevices, TheLibraryIsLoadedWithTheFirstQuestionOnly)
{
    EXPECT_FALSE(pulselibrary::isLoaded());
    EXPECT_FALSE(pulseMapped());
    DongleKitManager::shared();
    EXPECT_FALSE(pulseMapped()) << "the process's hub checks the sound devices only when asked to";
    EXPECT_EQ(AudioDevice::outputDevices().size(), 3u);
    EXPECT_TRUE(pulselibrary::isLoaded());
    EXPECT_TRUE(pulseMapped());
}

TEST_F(SoundDevices, TheProcesssHubChecksTheSoundDevicesOnceAskedTo)
{
    setDefaults("kit_sink", "kit_source");
    auto& hub = DongleKitManager::shared();
    EXPECT_FALSE(hub.SoundConnectedChangedSubject.value());
    hub.watchSoundDevices();
    hub.watchSoundDevices();
    EXPECT_TRUE(hub.SoundConnectedChangedSubject.value());
    ASSERT_TRUE(m_server->pactl("set-default-sink plain_sink"));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return !hub.SoundConnectedChangedSubject.value(); }));
}

// Without a loadable library, with a server running: the same answers as without a
// server, and playback refuses to start.
TEST_F(SoundDevices, WithoutTheLibraryEverythingAnswersNoDevice)
{
    ASSERT_TRUE(pulselibrary::useLibraryForTesting("libpulse-not-installed.so.0"));
    setDefaults("kit_sink", "kit_source");
    std::string error;
    EXPECT_FALSE(pulselibrary::load(&error));
    EXPECT_NE(error.find("libpulse-not-installed"), std::string::npos) << error;
    EXPECT_FALSE(pulselibrary::useLibraryForTesting("libpulse.so.0")) << "only before the first load";
    EXPECT_FALSE(pulselibrary::isLoaded());

    EXPECT_TRUE(AudioDevice::allDevices().empty());
    EXPECT_FALSE(AudioDevice::defaultDevicesAreUSB());
    AudioDevice::setUSBDeviceAsDefault();
    AudioDevice::addDefaultDeviceListener([] {}, [] {});
    auto hub = DongleKitManager::create({.watchSoundDevices = true});
    EXPECT_FALSE(hub->SoundConnectedChangedSubject.value());

    PulsePlaybackOutput output;
    EXPECT_FALSE(output.start(16000, [](int16_t*, int64_t frames) { return frames; }, {}));
    EXPECT_EQ(output.playedFrames(), 0);
    output.stop();
    EXPECT_FALSE(pulseMapped());
}

TEST(SoundDevicesWithoutServer, EverythingAnswersNoDevice)
{
    testsupport::TemporaryDirectory folder;
    const char* old = std::getenv("PULSE_SERVER");
    const std::optional<std::string> oldServer = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("PULSE_SERVER", ("unix:" + folder.path() + "/nothing-here").c_str(), 1);
    PulseAudioSession::shared().resetForTesting();
    EXPECT_TRUE(AudioDevice::allDevices().empty());
    EXPECT_FALSE(AudioDevice::defaultDevicesAreUSB());
    AudioDevice::setUSBDeviceAsDefault();
    PulseAudioSession::shared().resetForTesting();
    if (oldServer)
        setenv("PULSE_SERVER", oldServer->c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

} // namespace
