#include "RecordingEngineFixture.h"

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using speechtest::expectFiledAudio;

namespace {

class MediaRecording : public speechtest::RecordingEngineFixture {
protected:
    KitA2DPRecordEngine& engine() { return KitA2DPRecordEngine::shared(); }

    // One stretch of playback; returns the frames the dongle sent in it.
    size_t playStretch(std::chrono::milliseconds length)
    {
        EXPECT_TRUE(dongle->pushPlayState(true));
        EXPECT_TRUE(waitFor([&] { return engine().recording(); }));
        settle(length);
        EXPECT_TRUE(dongle->pushPlayState(false));
        EXPECT_TRUE(waitFor([&] { return !engine().recording(); }));
        return dongle->speakerFramesSent();
    }
};

} // namespace

TEST_F(MediaRecording, PlayPausePlayFilesOneRecordWithBothStretches)
{
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    EXPECT_EQ(notified(KitA2DPRecordStartNotification), 1);
    const auto record = engine().dataSource().recordModel();

    size_t frames = playStretch(1500ms);
    // The clock counts whole 40 ms chunks of each stretch.
    int64_t chunkTime = int64_t(frames / 2 * 40);
    // A second pause report while not recording sends nothing.
    const size_t stops = commandsSent(21);
    ASSERT_TRUE(dongle->pushPlayState(false));
    settle();
    EXPECT_EQ(commandsSent(21), stops);
    const size_t second = playStretch(1500ms);
    frames += second;
    chunkTime += int64_t(second / 2 * 40);

    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    settle(300ms);

    ASSERT_EQ(recordsMade().size(), 1u);
    const auto filed = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*record->recordId);
    ASSERT_TRUE(filed);
    expectFiledAudio(filed->absoluteOtherAudioPath(), frames);
    EXPECT_EQ(filed->duration, frames * 20);
    EXPECT_EQ(filed->recordType, 1u);
    EXPECT_EQ(engine().curAudioTime(), chunkTime);
    // One recognition session per stretch, each hearing the media channel.
    ASSERT_EQ(speech.connectionCount(), 2u);
    EXPECT_EQ(dominantClass(0), kSpeakerClass);
    const auto sentences = EPPhoneCallPersistenceManager::sharedManager().fetchAllNormalSetenceByRecordId(*record->recordId);
    ASSERT_FALSE(sentences.empty());
    for (const auto& s : sentences)
        EXPECT_EQ(s->source, uint64_t(EPSentenceSourceMediaSpeaker));
    EXPECT_EQ(newRecords, 1);
    EXPECT_TRUE(lastDisplay && lastDisplay->sentences.empty());
}

// A session the user ends before anything was heard leaves nothing behind: no record,
// no file (not even the placeholder a stretch that got no audio opened), no record
// announced; the end is still told, settled, and the live text cleared. A session in
// which media played is filed as always.
TEST_F(MediaRecording, OnlyASessionThatHeardAudioFilesARecord)
{
    const auto call = DongleAudioFile::twoVoiceCall(folder.path());
    ASSERT_TRUE(call);
    observeStartAndStop(KitA2DPRecordStartNotification, KitA2DPRecordStopNotification, [this] {
        return Observed {engine().recording(), engine().sessionWorking(), recordsMade().size(), newRecords,
                         liveTextCleared()};
    });
    struct Case {
        const char* name;
        bool plays;
        bool dongleSendsAudio;
        bool filed;
    };
    const Case cases[] = {
        {"media never played", false, true, false},
        {"playback began, no audio came", true, false, false},
        {"media played", true, true, true},
    };
    const char* const audioFolder = "Documents/A2DPRecord/Audio";
    int stops = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dongleSendsAudio)
            dongle->setAudioForRecordings(call->first, call->second);
        else
            dongle->setAudioForRecordings({}, {});
        atStop.reset();
        engine().openSession();
        ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
        const auto record = engine().dataSource().recordModel();
        if (c.plays) {
            ASSERT_TRUE(dongle->pushPlayState(true));
            ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
            // The stretch opened its file.
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(record->absoluteOtherAudioPath()); }));
            if (c.dongleSendsAudio) {
                ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 400; }));
            } else {
                settle(300ms);
            }
        }

        engine().closeSession();
        ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == stops + 1; }));
        ++stops;
        ASSERT_TRUE(atStop);
        EXPECT_FALSE(atStop->sessionWorking);
        EXPECT_TRUE(atStop->liveTextCleared);
        EXPECT_EQ(atStop->recordsFiled, c.filed ? 1u : 0u);
        EXPECT_EQ(atStop->newRecordsAnnounced, c.filed ? 1 : 0);
        EXPECT_FALSE(engine().holdsUnfiledRecording());
        if (c.plays) {
            ASSERT_TRUE(dongle->pushPlayState(false));
        }
        settle(300ms);

        const auto stored = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*record->recordId);
        EXPECT_EQ(stored != nullptr, c.filed);
        EXPECT_EQ(newRecords, c.filed ? 1 : 0);
        if (c.filed) {
            expectFiledAudio(stored->absoluteOtherAudioPath(), dongle->speakerFramesSent());
            EXPECT_GT(stored->duration, 0u);
            EXPECT_EQ(filesOf(*record->recordId, audioFolder), std::vector<std::string> {*record->recordId + ".wav"});
        } else {
            EXPECT_TRUE(recordsMade().empty());
            EXPECT_THAT(filesOf(*record->recordId, audioFolder), ::testing::IsEmpty());
            EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(*record->recordId).empty());
        }
    }
}

// A record opened while media already plays records from its open on, with no change
// of the play state: whether the dongle tells the state after its answer to the watch,
// as the simulator does, just before it, or both. Told again while the start is on its
// way, the state starts nothing more: the dongle would start its stream anew, and the
// frames of the first start would stay in the record ahead of it.
TEST_F(MediaRecording, MediaAlreadyPlayingIsRecordedFromTheOpen)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    struct Case {
        const char* name;
        bool toldBefore;
        bool toldAgainAfter;
    };
    const Case cases[] = {
        {"state told after the answer", false, false},
        {"state told before the answer", true, false},
        {"state told before the answer and again after it", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int stops = notified(KitA2DPRecordStopNotification);
        const size_t starts = commandsSent(20);
        // Nobody watches yet: the dongle keeps the state.
        ASSERT_TRUE(dongle->pushPlayState(true));
        if (c.toldBefore) {
            dongle->setSilentCommand(24, true);
            const size_t watches = commandsSent(24);
            engine().openSession();
            ASSERT_TRUE(waitFor([&] { return commandsSent(24) == watches + 1; }));
            ASSERT_TRUE(dongle->pushDongleReport(25, ok));
            ASSERT_TRUE(dongle->pushDongleReport(24, ok));
            if (c.toldAgainAfter) {
                ASSERT_TRUE(dongle->pushDongleReport(25, ok));
            }
            dongle->setSilentCommand(24, false);
        } else {
            engine().openSession();
        }
        ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
        const auto record = engine().dataSource().recordModel();
        ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 400; }));

        engine().closeSession();
        ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == stops + 1; }));
        EXPECT_EQ(commandsSent(20), starts + 1) << "one start per record";
        // Every frame of the dongle's stream is in the record, and nothing else.
        expectFiledAudio(record->absoluteOtherAudioPath(), dongle->speakerFramesSent());
        ASSERT_TRUE(dongle->pushPlayState(false));
    }
    EXPECT_EQ(recordsMade().size(), 3u);
}

TEST_F(MediaRecording, ObserversOfTheStartAndTheStopFindTheEngineSettled)
{
    observeStartAndStop(KitA2DPRecordStartNotification, KitA2DPRecordStopNotification, [this] {
        return Observed {engine().recording(), engine().sessionWorking(), recordsMade().size(), newRecords,
                         liveTextCleared()};
    });
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return atStart.has_value(); }));
    // The session is open; a stretch records only while the media plays.
    EXPECT_TRUE(atStart->sessionWorking);
    EXPECT_FALSE(atStart->recording);
    ASSERT_TRUE(dongle->pushPlayState(true));
    // Live text on the way, so that the end has something to clear.
    ASSERT_TRUE(waitFor([&] { return lastDisplay && !lastDisplay->sentences.empty(); }, 20s));

    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return atStop.has_value(); }));
    EXPECT_FALSE(atStop->recording);
    EXPECT_FALSE(atStop->sessionWorking);
    EXPECT_EQ(atStop->recordsFiled, 1u) << "the record is filed before the end is announced";
    EXPECT_EQ(atStop->newRecordsAnnounced, 1);
    EXPECT_TRUE(atStop->liveTextCleared) << "the live text still shows the ended session";
}

TEST_F(MediaRecording, LateWatchOffAnswerAfterTheDevicesEndOpensNothing)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    // Some media is heard, so that the session has a record to file.
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 200; }));

    // The user stops; the dongle ends the recording before it answers the watch command.
    dongle->setSilentCommand(24, true);
    engine().closeSession();
    ASSERT_TRUE(dongle->pushRecordEnd());
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    ASSERT_TRUE(dongle->pushDongleReport(24, ok));
    settle(300ms);
    EXPECT_FALSE(engine().sessionWorking());
    EXPECT_EQ(notified(KitA2DPRecordStartNotification), 1);
    EXPECT_EQ(recordsMade().size(), 1u);
}

TEST_F(MediaRecording, StretchWithoutAnOpenRecordIsIgnored)
{
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    const auto closed = engine().dataSource().recordModel();
    const auto sizeBefore = EPWAVEHelper::sizeOfAudioFile(closed->absoluteOtherAudioPath());

    // The dongle starts a stretch on its own: nothing may append to the filed record.
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    ASSERT_TRUE(dongle->pushDongleReport(20, ok));
    settle(300ms);
    EXPECT_FALSE(engine().recording());
    EXPECT_EQ(EPWAVEHelper::sizeOfAudioFile(closed->absoluteOtherAudioPath()), sizeBefore);
}

TEST_F(MediaRecording, LinkLossClosesTheOpenRecordOnceAndAllowsANewOne)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    settle(300ms);
    // Heard, so that there is a record to file.
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 200; }));
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::down));
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    EXPECT_FALSE(engine().sessionWorking());
    EXPECT_FALSE(engine().recording());
    EXPECT_EQ(recordsMade().size(), 1u);

    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::up));
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    EXPECT_EQ(notified(KitA2DPRecordStartNotification), 2);
}

TEST_F(MediaRecording, LanguageChangeWhileOnlyRecordingDoesNotStartRecognition)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    engine().setLangCode(LanguageCode::en);
    engine().languageDidChange();
    settle(300ms);
    EXPECT_EQ(speech.connectionCount(), 0u);
    EXPECT_TRUE(engine().dataSource().translateEnable);
    EXPECT_EQ(engine().dataSource().translateLanguage, LanguageCode::cn);
}

// A dongle that answers neither the stop nor the end of the watch: the record is filed
// without them after the bound, and a new session opens and records. The answers come
// at last while the new session records a stretch: they belong to the filed record, so
// the stretch goes on and is filed whole, and the filed record does not change.
TEST_F(MediaRecording, UnansweredCloseFilesLocallyAndItsLateAnswerSparesTheNextSession)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    settle(300ms);
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 200; }));
    dongle->setSilentCommand(21, true);
    dongle->setSilentCommand(24, true);
    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    EXPECT_FALSE(engine().sessionWorking());
    EXPECT_FALSE(engine().recording());
    ASSERT_EQ(recordsMade().size(), 1u);
    const auto filed = recordsMade().front();
    const std::string bytes = testsupport::readFile(filed->absoluteOtherAudioPath());
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    EXPECT_GT(bytes.size(), 44u + 640u);
    settle(300ms);
    EXPECT_EQ(testsupport::readFile(filed->absoluteOtherAudioPath()), bytes);

    // The dongle did stop; only its answers are late. The media still plays, so the new
    // session records at once.
    dongle->stopAudio();
    dongle->setSilentCommand(21, false);
    dongle->setSilentCommand(24, false);
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    EXPECT_EQ(notified(KitA2DPRecordStartNotification), 2);
    const auto second = engine().dataSource().recordModel();
    EXPECT_NE(second->recordId, filed->recordId);
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    settle(300ms);
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    ASSERT_TRUE(dongle->pushDongleReport(21, ok));
    ASSERT_TRUE(dongle->pushDongleReport(24, ok));
    settle(300ms);
    EXPECT_TRUE(engine().recording()) << "the late answer belonged to the filed record";
    EXPECT_TRUE(engine().sessionWorking());
    const int64_t heardAtAnswer = engine().curAudioTime();
    EXPECT_TRUE(waitFor([&] { return engine().curAudioTime() >= heardAtAnswer + 400; }))
        << "the stretch's audio stopped growing";

    ASSERT_TRUE(dongle->pushPlayState(false));
    ASSERT_TRUE(waitFor([&] { return !engine().recording(); }));
    const size_t frames = dongle->speakerFramesSent();
    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 2; }));
    ASSERT_EQ(recordsMade().size(), 2u);
    expectFiledAudio(second->absoluteOtherAudioPath(), frames);
    EXPECT_EQ(testsupport::readFile(filed->absoluteOtherAudioPath()), bytes);
}

namespace {

// What records after a start whose answer was lost: the next play, in the same record, or
// the next record, opened while the media still plays.
enum class AfterLostAnswer { nextPlay, nextRecord };
const char* name(AfterLostAnswer after) { return after == AfterLostAnswer::nextRecord ? "NextRecord" : "NextPlay"; }
void PrintTo(AfterLostAnswer after, std::ostream* out) { *out << name(after); }

class MediaRecordingAfterLostStartAnswer : public MediaRecording,
                                           public ::testing::WithParamInterface<AfterLostAnswer> {};

// How a start is answered late, with the dongle's stream started: after the media stopped
// meanwhile, or after the bound, when the start was already given up.
enum class LateAnswer { afterTheMediaStopped, afterTheBound };
const char* name(LateAnswer late) { return late == LateAnswer::afterTheBound ? "AfterTheBound" : "AfterTheMediaStopped"; }
void PrintTo(LateAnswer late, std::ostream* out) { *out << name(late); }

class MediaRecordingLateStartAnswer : public MediaRecording, public ::testing::WithParamInterface<LateAnswer> {};

} // namespace

// The dongle starts recording but its answer to the start is lost. The stretch counts as
// not recorded once the bound has passed: the dongle is stopped, and no other start goes
// out while the same media plays on. The next play, or the next record while the media
// plays, starts again, and its file holds exactly the frames of the stream it started.
TEST_P(MediaRecordingAfterLostStartAnswer, TheNextStretchStartsAgainAndHoldsExactlyItsFrames)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    const bool nextRecord = GetParam() == AfterLostAnswer::nextRecord;
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    const size_t starts = commandsSent(20);
    const size_t stops = commandsSent(21);
    dongle->dropAnswers(20);
    const auto played = std::chrono::steady_clock::now();
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return commandsSent(20) == starts + 1; }));
    ASSERT_TRUE(waitFor([&] { return dongle->recording() == SimulatedDongle::Recording::media; }))
        << "the dongle did start";
    // Given up after the bound: the dongle, which may record, is told to stop.
    EXPECT_TRUE(waitFor([&] { return commandsSent(21) == stops + 1; }));
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - played, KitA2DPRecordEngine::kStartAnswerBound * 9 / 10);
    settle(300ms);
    EXPECT_FALSE(engine().recording());
    EXPECT_EQ(engine().curAudioTime(), 0);
    EXPECT_EQ(commandsSent(20), starts + 1) << "no second start while the same media plays";

    auto record = engine().dataSource().recordModel();
    if (nextRecord) {
        engine().closeSession();
        ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
        EXPECT_TRUE(recordsMade().empty()) << "nothing was heard";
        engine().openSession();
        ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
        record = engine().dataSource().recordModel();
    } else {
        ASSERT_TRUE(dongle->pushPlayState(false));
        ASSERT_TRUE(dongle->pushPlayState(true));
    }
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    EXPECT_EQ(commandsSent(20), starts + 2);
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 400; }));
    ASSERT_TRUE(dongle->pushPlayState(false));
    ASSERT_TRUE(waitFor([&] { return !engine().recording(); }));
    const size_t frames = dongle->speakerFramesSent();
    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == (nextRecord ? 2 : 1); }));
    const auto made = recordsMade();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front()->recordId, record->recordId);
    expectFiledAudio(record->absoluteOtherAudioPath(), frames);
}

INSTANTIATE_TEST_SUITE_P(Dongle, MediaRecordingAfterLostStartAnswer,
                         ::testing::Values(AfterLostAnswer::nextPlay, AfterLostAnswer::nextRecord),
                         [](const ::testing::TestParamInfo<AfterLostAnswer>& info) { return name(info.param); });

// A start answered late opens no stretch: the dongle is stopped once, and the next play
// records exactly its own stream.
TEST_P(MediaRecordingLateStartAnswer, OpensNoStretchAndTheNextPlayRecordsAlone)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    const bool afterTheBound = GetParam() == LateAnswer::afterTheBound;
    const auto media = DongleAudioFile::twoVoiceCall(folder.path());
    ASSERT_TRUE(media);
    const std::vector<uint8_t> ok {0x02, 0x01, 0x01};
    engine().openSession();
    ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
    const auto record = engine().dataSource().recordModel();
    const size_t starts = commandsSent(20);
    const size_t stops = commandsSent(21);
    dongle->setSilentCommand(20, true);
    if (afterTheBound)
        dongle->setSilentCommand(21, true);
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return commandsSent(20) == starts + 1; }));
    dongle->setSilentCommand(20, false);
    if (afterTheBound) {
        // The stop sent as the start is given up; the dongle answers it after the start.
        EXPECT_TRUE(waitFor([&] { return commandsSent(21) == stops + 1; }));
        dongle->setSilentCommand(21, false);
    } else {
        ASSERT_TRUE(dongle->pushPlayState(false));
        settle();
    }
    // The dongle streams from its start on, and then answers.
    dongle->startAudio(media->first, {}, false);
    ASSERT_TRUE(dongle->pushDongleReport(20, ok));
    if (afterTheBound) {
        settle(300ms);
        EXPECT_FALSE(engine().recording());
        dongle->stopAudio();
        ASSERT_TRUE(dongle->pushDongleReport(21, ok));
    } else {
        // Stopped at once; the simulator ends its stream as it answers.
        EXPECT_TRUE(waitFor([&] { return commandsSent(21) == stops + 1; }));
    }
    settle(300ms);
    EXPECT_FALSE(engine().recording());
    EXPECT_EQ(engine().curAudioTime(), 0) << "nothing of the late stream was kept";
    EXPECT_EQ(commandsSent(20), starts + 1);
    EXPECT_EQ(commandsSent(21), stops + 1) << "the dongle is stopped once";

    if (afterTheBound) {
        ASSERT_TRUE(dongle->pushPlayState(false));
    }
    ASSERT_TRUE(dongle->pushPlayState(true));
    ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
    ASSERT_TRUE(waitFor([&] { return engine().curAudioTime() >= 400; }));
    ASSERT_TRUE(dongle->pushPlayState(false));
    ASSERT_TRUE(waitFor([&] { return !engine().recording(); }));
    const size_t frames = dongle->speakerFramesSent();
    engine().closeSession();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    ASSERT_EQ(recordsMade().size(), 1u);
    expectFiledAudio(record->absoluteOtherAudioPath(), frames);
    EXPECT_EQ(commandsSent(20), starts + 2);
}

INSTANTIATE_TEST_SUITE_P(Dongle, MediaRecordingLateStartAnswer,
                         ::testing::Values(LateAnswer::afterTheMediaStopped, LateAnswer::afterTheBound),
                         [](const ::testing::TestParamInfo<LateAnswer>& info) { return name(info.param); });

namespace {

// The sentences of a record whose text is exactly the given one.
std::vector<EPSentenceModelPtr> sentencesReading(const std::string& recordId, const std::string& text)
{
    std::vector<EPSentenceModelPtr> found;
    for (const auto& sentence : EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(recordId))
        if (sentence->content.value_or("") == text)
            found.push_back(sentence);
    return found;
}

} // namespace

// The speech session drops with a sentence of two words open (the service finishes a
// sentence every three words): that sentence is closed with its words and the audio
// time of the drop, and the next session's words start sentences of their own, with or
// without a service to come back to.
TEST_F(MediaRecording, DroppedSpeechSessionClosesItsOpenSentence)
{
    for (const bool serviceReturns : {true, false}) {
        SCOPED_TRACE(serviceReturns ? "service returns" : "service gone");
        const size_t first = speech.connectionCount();
        FakeSpeechServer::Script drop;
        // Words come every 5 frames; the drop two frames after the second word of the
        // third sentence.
        drop.dropAfterFrames = 42;
        speech.setScriptForConnection(first, drop);
        engine().openSession();
        ASSERT_TRUE(waitFor([&] { return engine().sessionWorking(); }));
        ASSERT_TRUE(dongle->pushPlayState(true));
        ASSERT_TRUE(waitFor([&] { return engine().recording(); }));
        const std::string recordId = *engine().dataSource().recordModel()->recordId;
        ASSERT_TRUE(waitFor([&] { return speech.connectionCount() > first; }));
        // A service that is gone refuses the reconnections; the open session lives on until its drop.
        if (!serviceReturns)
            speech.stopListening();
        ASSERT_TRUE(waitFor([&] { return speech.connections()[first].disconnected; }, 20s));

        if (serviceReturns) {
            ASSERT_TRUE(waitFor([&] { return speech.connectionCount() > first + 1
                                             && speech.connections()[first + 1].words.size() >= 4; }, 20s));
            settle(300ms);
            EXPECT_FALSE(engine().dataSource().liveTextStopped());
        } else {
            ASSERT_TRUE(waitFor([&] { return engine().dataSource().liveTextStopped(); }, 20s));
            EXPECT_TRUE(engine().recording()) << "the audio is still recorded";
            ASSERT_TRUE(lastDisplay);
            ASSERT_FALSE(lastDisplay->sentences.empty());
            EXPECT_TRUE(lastDisplay->sentences.back()->isFinal) << "no line stays in the recognising colour";
        }
        const auto closed = sentencesReading(recordId, "六六");
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_TRUE(closed.front()->isFinal);
        EXPECT_GE(closed.front()->audioEndOffset, 1600u);
        EXPECT_GT(closed.front()->audioEndOffset, closed.front()->audioStartOffset);

        engine().closeSession();
        ASSERT_TRUE(waitFor([&] { return !engine().holdsUnfiledRecording(); }));
    }
}
