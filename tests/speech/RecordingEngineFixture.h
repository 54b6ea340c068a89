#pragma once

#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"

#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeSpeechServer.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/SharedSignals.h"
#include "foundation/audio/EPWAVEHelper.h"

#include "SpeechTestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

namespace speechtest {

inline const FakeSpeechServer::Credentials kSpeechCredentials {"ab12cd", "AKID012345",
                                                               "0123456789abcdefghijABCDEFGHIJ01"};

// Both recording engines over the whole path: a simulated dongle on a socket (playing a
// far end and a microphone encoded from two input files of different loudness), the
// real transport and command protocol, the fake speech service and business API, and
// the record store in a temporary home.
class RecordingEngineFixture : public ::testing::Test {
protected:
    // The fake service hears the far end as "六" and the microphone as "二".
    static constexpr int kSpeakerClass = 6;
    static constexpr int kMicClass = 2;

    void SetUp() override
    {
        ASSERT_TRUE(speech.listen());
        env.env.set("SONQUILL_SPEECH_HOST", speech.url());
        env.env.set("SONQUILL_SPEECH_APP_ID", kSpeechCredentials.appId);
        env.env.set("SONQUILL_SPEECH_ACCESS_KEY", kSpeechCredentials.accessKeyId);
        env.env.set("SONQUILL_SPEECH_SECRET_KEY", kSpeechCredentials.accessKeySecret);

        // One input file per channel; the sine's mean level picks the loudness class.
        const auto call = DongleAudioFile::twoVoiceCall(folder.path());
        ASSERT_TRUE(call);

        dongle = std::make_unique<SimulatedDongle>(folder.path() + "/dongle.sock");
        dongle->setAudioForRecordings(call->first, call->second);
        ASSERT_TRUE(dongle->start());
        hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(dongle->socketPath()));
        hub = DongleKitManager::create({.watchSoundDevices = false});
        commands = CommandManager::create(*hid, hub);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return hub->hidConnected(); }));
        ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::up));
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return hub->sppConnected(); }));

        KitCallRecordEngine::resetForTesting(KitRecordEnginePeers {commands, hub});
        KitA2DPRecordEngine::resetForTesting(KitRecordEnginePeers {commands, hub});
        for (const char* name : {KitCallRecordStartNotification, KitCallRecordStopNotification,
                                 KitA2DPRecordStartNotification, KitA2DPRecordStopNotification})
            observations.push_back(base::NotificationCenter::defaultCenter().addObserver(
                name, [this](const base::Notification& n) { ++notifications[n.name]; }));
        observations.push_back(hub->newRecordGenerateSubject.subscribe([this](const std::monostate&) { ++newRecords; }));
        observations.push_back(recordingDisplaySubject().subscribe(
            [this](const std::shared_ptr<KitRecordingDisplayModel>& bubble) { lastDisplay = bubble; }));
        settle();
        dongle->clearReceivedPackets();
    }

    void TearDown() override
    {
        for (auto& observation : observations)
            observation.dispose();
        KitCallRecordEngine::resetForTesting(std::nullopt);
        KitA2DPRecordEngine::resetForTesting(std::nullopt);
        commands.reset();
        hid.reset();
        dongle.reset();
        hub.reset();
        settle();
    }

    static void settle(std::chrono::milliseconds time = std::chrono::milliseconds(100))
    {
        testsupport::processEventsUntil([] { return false; }, time);
    }
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return testsupport::processEventsUntil(condition, timeout);
    }

    // How often the host sent a dongle command.
    size_t commandsSent(uint8_t id) const { return dongle->dongleCommandsReceived(id).size(); }
    int notified(const char* name) { return notifications[name]; }

    int dominantClass(size_t connection) const { return speech.dominantClass(connection); }

    // The records the engines filed (the store also holds its sample record).
    static std::vector<EPRecordModelPtr> recordsMade()
    {
        auto& store = EPPhoneCallPersistenceManager::sharedManager();
        std::vector<std::string> ids;
        auto statement = store.database().prepare("SELECT recordId FROM t_call_record ORDER BY createTime");
        while (statement.step())
            ids.push_back(statement.text(0).value_or(""));
        std::vector<EPRecordModelPtr> made;
        for (const auto& id : ids)
            if (id != EPRecordModel::kSampleRecordId)
                made.push_back(store.fetchRecordById(id));
        return made;
    }

    void setRecording(const std::function<void(AppSetting::Recording&)>& change) { env.changeRecording(change); }

    // The names of the files of a record in a folder of the data folder
    // ("Documents/A2DPRecord/Audio"): those that begin with its id.
    static std::vector<std::string> filesOf(const std::string& recordId, const char* folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        std::filesystem::directory_iterator it(base::Environment::containerPath(folder), error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(recordId, 0) == 0)
                names.push_back(name);
        }
        return names;
    }

    // What an observer of an engine's start or stop notification finds.
    struct Observed {
        bool recording = false;
        bool sessionWorking = false;
        size_t recordsFiled = 0;
        int newRecordsAnnounced = 0;
        bool liveTextCleared = false;
    };
    // Calls look() from inside the observers of the two notifications and keeps what it saw.
    void observeStartAndStop(const char* start, const char* stop, std::function<Observed()> look)
    {
        auto& center = base::NotificationCenter::defaultCenter();
        observations.push_back(center.addObserver(start, [this, look](const base::Notification&) { atStart = look(); }));
        observations.push_back(center.addObserver(stop, [this, look](const base::Notification&) { atStop = look(); }));
    }
    bool liveTextCleared() const { return lastDisplay && lastDisplay->sentences.empty(); }

    SpeechHome env;
    testsupport::TemporaryDirectory folder;
    FakeSpeechServer speech {kSpeechCredentials};
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
    std::vector<base::rx::Disposable> observations;
    std::map<std::string, int> notifications;
    int newRecords = 0;
    std::shared_ptr<KitRecordingDisplayModel> lastDisplay;
    std::optional<Observed> atStart;
    std::optional<Observed> atStop;
};

// The data size and duration a channel file must have for the frames the dongle sent.
inline void expectFiledAudio(const std::string& path, size_t frames)
{
    const std::string bytes = testsupport::readFile(path);
    ASSERT_EQ(bytes.size(), 44 + frames * 640) << path;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    const auto dataSize = uint32_t(uint8_t(bytes[40])) | uint32_t(uint8_t(bytes[41])) << 8
        | uint32_t(uint8_t(bytes[42])) << 16 | uint32_t(uint8_t(bytes[43])) << 24;
    EXPECT_EQ(dataSize, frames * 640);
}

} // namespace speechtest
