#include "RecordingEngineFixture.h"

#include "base/Environment.h"
#include "foundation/records/StorageProblem.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>

#include <sys/mount.h>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using speechtest::expectFiledAudio;

namespace {

class CallRecording : public speechtest::RecordingEngineFixture {
protected:
    KitCallRecordEngine& engine() { return KitCallRecordEngine::shared(); }
};

} // namespace

TEST_F(CallRecording, AutoRecordedCallIsTranscribedPerChannelAndFiledOnce)
{
    setRecording([](AppSetting::Recording& r) { r.autoRecord = true; });
    // The first session to connect (the channels connect side by side, either may be
    // first) drops mid-way; that channel's recording goes on over a new one.
    FakeSpeechServer::Script drop;
    drop.dropAfterFrames = 30;
    speech.setScriptForConnection(0, drop);

    ASSERT_TRUE(dongle->pushCallState(true));
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStartNotification) == 1; }));
    EXPECT_EQ(commandsSent(17), 1u);
    EXPECT_TRUE(engine().recording());
    const auto record = engine().dataSource().recordModel();

    ASSERT_TRUE(waitFor([&] { return speech.connectionCount() >= 3 && speech.connections()[2].frames >= 40; }, 20s));
    // A second call-state report while recording starts nothing.
    ASSERT_TRUE(dongle->pushCallState(true));
    settle();
    EXPECT_EQ(commandsSent(17), 1u);

    ASSERT_TRUE(dongle->pushRecordEnd());
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }));
    settle(300ms);

    // Each session carried its own channel, with the call's settings.
    std::map<int, size_t> sessionsByClass;
    for (size_t i = 0; i < speech.connectionCount(); ++i) {
        const auto& log = speech.connections()[i];
        EXPECT_TRUE(log.signatureValid) << i;
        EXPECT_EQ(log.query.count("eng_vad_mdn") ? log.query.at("eng_vad_mdn") : "", "2") << i;
        EXPECT_EQ(log.query.count("lang") ? log.query.at("lang") : "", "cn") << i;
        ++sessionsByClass[dominantClass(i)];
    }
    const int droppedClass = dominantClass(0);
    ASSERT_TRUE(droppedClass == kSpeakerClass || droppedClass == kMicClass) << droppedClass;
    EXPECT_EQ(sessionsByClass[droppedClass], 2u) << "the dropped channel reconnected once";
    EXPECT_EQ(sessionsByClass[droppedClass == kSpeakerClass ? kMicClass : kSpeakerClass], 1u);

    // The dialogue: far-end sentences (source 2) say 六, own-side ones (source 1) say 二,
    // and the dropped channel's times run on across the reconnection.
    const auto sentences = EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(*record->recordId);
    uint64_t lastSpeakerEnd = 0;
    uint64_t lastMicEnd = 0;
    size_t speakerSentences = 0, micSentences = 0;
    for (const auto& s : sentences) {
        if (!s->isFinal || s->content.value_or("").empty())
            continue;
        const std::string word = s->source == EPSentenceSourceCallSpeaker ? "六" : "二";
        EXPECT_NE(s->content->find(word), std::string::npos) << *s->content << " source " << s->source;
        if (s->source == EPSentenceSourceCallSpeaker) {
            ++speakerSentences;
            lastSpeakerEnd = std::max(lastSpeakerEnd, s->audioEndOffset);
        } else {
            ++micSentences;
            lastMicEnd = std::max(lastMicEnd, s->audioEndOffset);
        }
    }
    EXPECT_GE(speakerSentences, 2u);
    EXPECT_GE(micSentences, 2u);
    // The dropped channel's last sentence ends well after where its first session dropped
    // (30 frames = 1.2 s).
    EXPECT_GT(droppedClass == kSpeakerClass ? lastSpeakerEnd : lastMicEnd, 1500u);

    // One record, two valid files holding exactly what the dongle sent, announced once.
    const auto stored = recordsMade();
    ASSERT_EQ(stored.size(), 1u);
    const auto filed = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*record->recordId);
    ASSERT_TRUE(filed);
    expectFiledAudio(filed->absoluteOtherAudioPath(), dongle->speakerFramesSent());
    expectFiledAudio(filed->absoluteMicAudioPath(), dongle->micFramesSent());
    EXPECT_EQ(filed->duration, dongle->speakerFramesSent() * 20);
    EXPECT_EQ(notified(KitCallRecordStopNotification), 1);
    EXPECT_EQ(newRecords, 1);
    ASSERT_TRUE(lastDisplay);
    EXPECT_TRUE(lastDisplay->sentences.empty());
    EXPECT_FALSE(engine().sessionWorking());
    EXPECT_FALSE(engine().recording());
}

// The dongle's audio reaches both speech sockets while the main thread is busy: nothing
// between the device link and the sockets waits for it.
TEST_F(CallRecording, AudioReachesBothSocketsWhileTheMainThreadIsBusy)
{
    setRecording([](AppSetting::Recording& r) { r.autoRecord = true; });
    ASSERT_TRUE(dongle->pushCallState(true));
    ASSERT_TRUE(waitFor([&] {
        return engine().recording() && engine().speakerRecEngine().isDidOpen() && engine().micRecEngine().isDidOpen();
    }));

    std::mutex writtenMutex;
    std::condition_variable writtenChanged;
    int64_t written[2] = {0, 0};
    EPAudioRecEngine* recognizers[2] = {&engine().speakerRecEngine(), &engine().micRecEngine()};
    for (int channel = 0; channel < 2; ++channel)
        recognizers[channel]->setBytesWrittenObserverForTesting([&, channel](int64_t bytes) {
            std::lock_guard lock(writtenMutex);
            written[channel] += bytes;
            writtenChanged.notify_all();
        });
    {
        // Ten chunks of each channel (0.4 s of call) while the main thread only waits here.
        constexpr int64_t kTenChunks = 10 * int64_t(FakeSpeechServer::kFrameBytes);
        std::unique_lock lock(writtenMutex);
        EXPECT_TRUE(writtenChanged.wait_for(lock, testsupport::scaled(10s), [&] {
            return written[0] >= kTenChunks && written[1] >= kTenChunks;
        })) << written[0] << " " << written[1];
    }
    for (EPAudioRecEngine* recognizer : recognizers)
        recognizer->setBytesWrittenObserverForTesting({});

    ASSERT_TRUE(dongle->pushRecordEnd());
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }));
    for (size_t i = 0; i < speech.connectionCount(); ++i)
        EXPECT_TRUE(speech.connections()[i].problems.empty()) << i;
}

TEST_F(CallRecording, UserStopCrossingTheDevicesEndFilesOneRecord)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    settle(400ms);
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 200; }));
    engine().stopCallRecord();
    ASSERT_TRUE(dongle->pushRecordEnd());
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) >= 1; }));
    settle(400ms);
    EXPECT_EQ(notified(KitCallRecordStopNotification), 1);
    EXPECT_EQ(recordsMade().size(), 1u);
    EXPECT_EQ(newRecords, 1);
    // Without transcription: no speech session, but the audio and the record are filed.
    EXPECT_EQ(speech.connectionCount(), 0u);
    const auto full = recordsMade().front();
    expectFiledAudio(full->absoluteOtherAudioPath(), dongle->speakerFramesSent());
    expectFiledAudio(full->absoluteMicAudioPath(), dongle->micFramesSent());
    EXPECT_GT(engine().curAudioTime(), 0);
    EXPECT_EQ(full->subtitle.value_or(""), "已录音");
}

// A call recording stopped before the dongle sent a frame of either channel files
// nothing: no record, no announcement, and not the placeholder files its start opened.
// The stop is still told and the next call, with audio, is filed as always.
TEST_F(CallRecording, CallStoppedBeforeItsFirstFrameFilesNothing)
{
    const auto call = DongleAudioFile::twoVoiceCall(folder.path());
    ASSERT_TRUE(call);
    const char* const audioFolder = "Documents/CallRecord/Audio";
    dongle->setAudioForRecordings({}, {});
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    const auto empty = engine().dataSource().recordModel();
    ASSERT_TRUE(waitFor([&] {
        return std::filesystem::exists(empty->absoluteOtherAudioPath()) && std::filesystem::exists(empty->absoluteMicAudioPath());
    }));
    settle(300ms);
    engine().stopCallRecord();
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }));
    EXPECT_FALSE(engine().holdsUnfiledRecording());
    EXPECT_TRUE(liveTextCleared());
    settle(300ms);
    EXPECT_TRUE(recordsMade().empty());
    EXPECT_EQ(newRecords, 0);
    EXPECT_THAT(filesOf(*empty->recordId, audioFolder), ::testing::IsEmpty());

    dongle->setAudioForRecordings(call->first, call->second);
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    const auto heard = engine().dataSource().recordModel();
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 400; }));
    engine().stopCallRecord();
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 2; }));
    ASSERT_EQ(recordsMade().size(), 1u);
    EXPECT_EQ(recordsMade().front()->recordId, heard->recordId);
    EXPECT_EQ(newRecords, 1);
    expectFiledAudio(heard->absoluteOtherAudioPath(), dongle->speakerFramesSent());
    expectFiledAudio(heard->absoluteMicAudioPath(), dongle->micFramesSent());
}

TEST_F(CallRecording, RefusedStartOpensNothing)
{
    dongle->setRecordStartAccepted(false);
    engine().startCallRecord();
    EXPECT_TRUE(engine().sessionWorking());
    ASSERT_TRUE(waitFor([&] { return !engine().sessionWorking(); }));
    settle(200ms);
    EXPECT_FALSE(engine().recording());
    EXPECT_EQ(notified(KitCallRecordStartNotification), 0);
    EXPECT_EQ(speech.connectionCount(), 0u);
    EXPECT_TRUE(recordsMade().empty());
}

TEST_F(CallRecording, StartResultWhileRecordingIsIgnored)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    const auto first = engine().dataSource().recordModel();
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    ASSERT_TRUE(dongle->pushDongleReport(17, ok));
    settle(300ms);
    EXPECT_EQ(engine().dataSource().recordModel(), first);
    EXPECT_EQ(notified(KitCallRecordStartNotification), 1);
    engine().stopCallRecord();
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }));
    ASSERT_EQ(recordsMade().size(), 1u);
    EXPECT_EQ(recordsMade().front()->recordId, first->recordId);
}

TEST_F(CallRecording, ObserversOfTheStartAndTheStopFindTheEngineSettled)
{
    observeStartAndStop(KitCallRecordStartNotification, KitCallRecordStopNotification, [this] {
        return Observed {engine().recording(), engine().sessionWorking(), recordsMade().size(), newRecords,
                         liveTextCleared()};
    });
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return atStart.has_value(); }));
    EXPECT_TRUE(atStart->recording);
    EXPECT_TRUE(atStart->sessionWorking);
    EXPECT_TRUE(engine().dataSource().recordModel());
    // Live text on the way, so that the end has something to clear.
    ASSERT_TRUE(waitFor([&] { return lastDisplay && !lastDisplay->sentences.empty(); }, 20s));

    ASSERT_TRUE(dongle->pushRecordEnd());
    ASSERT_TRUE(waitFor([&] { return atStop.has_value(); }));
    EXPECT_FALSE(atStop->recording);
    EXPECT_FALSE(atStop->sessionWorking);
    EXPECT_EQ(atStop->recordsFiled, 1u) << "the record is filed before the end is announced";
    EXPECT_EQ(atStop->newRecordsAnnounced, 1);
    EXPECT_TRUE(atStop->liveTextCleared) << "the live text still shows the ended call";
}

TEST_F(CallRecording, LinkLossWhileStartIsPendingClearsTheRequest)
{
    dongle->setSilentCommand(17, true);
    engine().startCallRecord();
    // The start itself must have reached the dongle unanswered: an answer to it after the
    // link came back would start a recording of its own.
    ASSERT_TRUE(waitFor([&] { return commandsSent(17) == 1; }));
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::down));
    ASSERT_TRUE(waitFor([&] { return !engine().sessionWorking(); }));

    dongle->setSilentCommand(17, false);
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::up));
    settle();
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    // Losing the link while recording files the record and leaves the engine idle (once
    // the call has been heard: a recording that heard nothing files no record).
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() > 0; }));
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::down));
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }));
    EXPECT_EQ(recordsMade().size(), 1u);
    EXPECT_FALSE(engine().sessionWorking());
}

TEST_F(CallRecording, CallDuringAMediaSessionIsNotAutoRecorded)
{
    setRecording([](AppSetting::Recording& r) { r.autoRecord = true; });
    KitA2DPRecordEngine::shared().openSession();
    ASSERT_TRUE(waitFor([&] { return KitA2DPRecordEngine::shared().sessionWorking(); }));
    ASSERT_TRUE(dongle->pushCallState(true));
    settle(300ms);
    EXPECT_EQ(commandsSent(17), 0u);
}

// A dongle that never answers the stop, and keeps streaming: the record is filed
// without the answer after the bound, the engine can record again at once, the old
// stop's late answer does not end the new recording, and the filed file never grows.
TEST_F(CallRecording, UnansweredStopFilesLocallyAndTheNextStartRecords)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    settle(300ms);
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 200; }));
    dongle->setSilentCommand(18, true);
    engine().stopCallRecord();
    settle(300ms);
    EXPECT_TRUE(engine().recording()) << "the dongle has its bound to answer";
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }));
    EXPECT_FALSE(engine().recording());
    EXPECT_FALSE(engine().sessionWorking());
    ASSERT_EQ(recordsMade().size(), 1u);
    const auto first = recordsMade().front();
    const std::string speakerFile = testsupport::readFile(first->absoluteOtherAudioPath());
    const std::string micFile = testsupport::readFile(first->absoluteMicAudioPath());
    EXPECT_EQ(speakerFile.substr(8, 4), "WAVE");
    EXPECT_GT(speakerFile.size(), 44u + 640u);
    EXPECT_EQ(first->duration, (speakerFile.size() - 44) / 32);
    // The dongle still streams the old recording; none of it reaches the filed files.
    const size_t framesAtFiling = dongle->speakerFramesSent();
    ASSERT_TRUE(waitFor([&] { return dongle->speakerFramesSent() > framesAtFiling + 10; }));

    dongle->setSilentCommand(18, false);
    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    const auto second = engine().dataSource().recordModel();
    EXPECT_NE(second->recordId, first->recordId);
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    ASSERT_TRUE(dongle->pushDongleReport(18, ok));
    settle(300ms);
    EXPECT_TRUE(engine().recording()) << "the late answer belonged to the filed recording";

    engine().stopCallRecord();
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 2; }));
    EXPECT_EQ(recordsMade().size(), 2u);
    EXPECT_EQ(testsupport::readFile(first->absoluteOtherAudioPath()), speakerFile);
    EXPECT_EQ(testsupport::readFile(first->absoluteMicAudioPath()), micFile);
}

// The disk fills up during a call (the audio folder on a small tmpfs): the user is told
// once, with the folder named; the recording stops and is filed with every byte that
// reached the disk, under a header that matches them.
TEST_F(CallRecording, FullDiskStopsAndFilesTheCallAndSaysWhere)
{
    const std::string audioFolder = base::Environment::containerPath("Documents/CallRecord/Audio");
    ASSERT_TRUE(base::Environment::makePrivateDirectories(audioFolder));
    if (::mount("tmpfs", audioFolder.c_str(), "tmpfs", 0, "size=160k,mode=0700") != 0)
        GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount {audioFolder};
    StorageProblem::resetForTesting();
    std::vector<StorageProblem> told;
    observations.push_back(StorageProblem::reportedSubject().subscribe([&](const StorageProblem& p) { told.push_back(p); }));
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });

    engine().startCallRecord();
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    // Two channels at 32 kB/s each fill 160 kB in under three seconds.
    ASSERT_TRUE(waitFor([&] { return notified(KitCallRecordStopNotification) == 1; }, 20s));
    EXPECT_FALSE(engine().recording());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().kind, StorageProblem::Kind::diskFull);
    EXPECT_EQ(told.front().path, audioFolder);
    EXPECT_EQ(commandsSent(18), 1u) << "the dongle is asked to stop";
    ASSERT_EQ(recordsMade().size(), 1u);
    const auto filed = recordsMade().front();
    for (const auto& path : {filed->absoluteOtherAudioPath(), filed->absoluteMicAudioPath()}) {
        const std::string bytes = testsupport::readFile(path);
        ASSERT_GT(bytes.size(), 44u) << path;
        EXPECT_EQ(bytes.substr(8, 4), "WAVE") << path;
        const auto dataSize = uint32_t(uint8_t(bytes[40])) | uint32_t(uint8_t(bytes[41])) << 8
            | uint32_t(uint8_t(bytes[42])) << 16 | uint32_t(uint8_t(bytes[43])) << 24;
        EXPECT_EQ(dataSize, bytes.size() - 44) << path;
    }
    EXPECT_EQ(filed->duration, (testsupport::readFile(filed->absoluteOtherAudioPath()).size() - 44) / 32);
    StorageProblem::resetForTesting();
}
