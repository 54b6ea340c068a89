// The record player on a real sound server, judged by what the server's sink plays: a
// private PulseAudio whose null sink is recorded back through its monitor with parec.
#include "device/AudioAnalysis.h"
#include "device/HeardRecording.h"
#include "device/PlayerListener.h"
#include "device/audio/EPAudioPlayer.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = SinkRecorder::Clock;

constexpr int kRate = EPAudioPlayer::kSampleRate;
constexpr int64_t kBlock = kRate / 50;   // 20 ms: the tolerance for keeping in step
constexpr int64_t kAgree = kRate / 20;   // 50 ms: state, position and gaps

double seconds(int64_t samples)
{
    return double(samples) / kRate;
}

std::string wavFile(const std::string& path, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    EPWAVEHelper::writeWaveHeaderData(path, bytes);
    return path;
}

struct Timeline : EPAudioPlayerDelegate {
    struct Tick {
        Clock::time_point at;
        double time;
    };
    struct Change {
        Clock::time_point at;
        uint64_t state;
    };
    void audioPlayerOnCurrentTime(float time, float) override { ticks.push_back({Clock::now(), time}); }
    void audioPlayerOnState(uint64_t state) override { changes.push_back({Clock::now(), state}); }
    std::vector<Tick> ticks;
    std::vector<Change> changes;
};

class HeardFixture {
protected:
    static void run(std::chrono::milliseconds time)
    {
        testsupport::processEventsUntil([] { return false; }, time);
    }

    SinkRecorder& recorder() { return m_listener->recorder(); }

    testsupport::TemporaryDirectory m_folder;
    std::unique_ptr<PlayerListener> m_listener;
};

class RecordPlayerHeard : public ::testing::Test, protected HeardFixture {
protected:
    void SetUp() override
    {
        m_listener = std::make_unique<PlayerListener>(PlayerListener::DeviceBuffer::heldShort);
        if (!m_listener->unavailable().empty())
            GTEST_SKIP() << m_listener->unavailable();
        ASSERT_TRUE(m_listener->recording());
    }
};

TEST_F(RecordPlayerHeard, EverySampleOfBothFilesIsHeardInStepThroughPausesSeeksAndTheEnd)
{
    const auto owner = audiotest::speechBandNoise(2.0, 1, kRate);
    const auto other = audiotest::speechBandNoise(3.0, 2, kRate);
    auto timeline = std::make_shared<Timeline>();
    EPAudioPlayer player(wavFile(m_folder.path() + "/mic.wav", owner), wavFile(m_folder.path() + "/far.wav", other));
    player.setDelegate(timeline);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));

    struct Asked {
        Clock::time_point at;
        double heard;
    };
    std::vector<Asked> asked;
    auto runAsking = [&](std::chrono::milliseconds time) {
        const auto end = Clock::now() + time;
        while (Clock::now() < end) {
            asked.push_back({Clock::now(), player.heardTime()});
            run(30ms);
        }
    };

    player.play();
    runAsking(600ms);
    player.pause();
    const double firstPause = player.heardTime();
    run(300ms);
    player.play(); // on from the same sample
    runAsking(300ms);
    player.pause();
    const double secondPause = player.heardTime();
    player.seekToTime(0.5f); // while paused
    run(300ms);
    player.play();
    runAsking(300ms);
    const double beforeSeek = player.heardTime();
    player.seekToTime(1.6f); // while playing
    runAsking(200ms);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; }, 10s));
    const auto endedAt = Clock::now();
    run(300ms);
    recorder().finish();

    const auto& recording = recorder().samples();
    const HeardRecording heard(recording);
    const auto ownerPieces = heard.pieces(audiotest::locateBlocks(recording, owner, size_t(kBlock)));
    const auto otherPieces = heard.pieces(audiotest::locateBlocks(recording, other, size_t(kBlock)));

    // Three stretches of each file, the pause without a seek inside the first one: from
    // the start to the second pause, from 0.5 s to the seek, from 1.6 s to the end. The
    // sound server's monitor misses what the sink takes back when a stream starts or is
    // held (some milliseconds): the tolerance is the 20 ms of keeping in step. Where a
    // stretch stops at a press it also stops only once the server has heard of it, which
    // a busy machine delays.
    const std::vector<std::pair<double, double>> ownerExpected{{0.0, secondPause}, {0.5, beforeSeek}, {1.6, 2.0}};
    const std::vector<std::pair<double, double>> otherExpected{{0.0, secondPause}, {0.5, beforeSeek}, {1.6, 3.0}};
    const double atAPress = seconds(kAgree) * testsupport::timeScale();
    for (const auto& [name, pieces, expected] :
         {std::tuple{"owner", ownerPieces, ownerExpected}, std::tuple{"other", otherPieces, otherExpected}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(pieces.size(), expected.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(seconds(pieces[i].startOffset), expected[i].first, 0.02);
            EXPECT_NEAR(seconds(pieces[i].endOffset), expected[i].second, i + 1 < pieces.size() ? atAPress : 0.02);
            EXPECT_LE(pieces[i].widestDriftStep, kBlock) << "nothing lost or repeated while it plays on";
        }
    }
    EXPECT_NEAR(firstPause, 0.6, 0.1);
    for (size_t i = 0; i < ownerPieces.size(); ++i)
        EXPECT_LE(std::abs(ownerPieces[i].drift - otherPieces[i].drift), kBlock) << "the two files in step";

    // Silence only while paused, starting and ending with the state.
    std::vector<std::pair<int64_t, int64_t>> paused; // recording indices
    for (size_t i = 0; i < timeline->changes.size(); ++i) {
        if (timeline->changes[i].state != EPAudioPlayer::paused)
            continue;
        const int64_t from = recorder().indexAt(timeline->changes[i].at);
        const int64_t to = i + 1 < timeline->changes.size() ? recorder().indexAt(timeline->changes[i + 1].at)
                                                             : int64_t(recording.size());
        paused.emplace_back(from, to);
    }
    ASSERT_EQ(timeline->changes.front().state, EPAudioPlayer::playing);
    const int64_t pressed = recorder().indexAt(timeline->changes.front().at);
    ASSERT_EQ(paused.size(), 3u);
    const auto& silence = heard.silence();
    for (const auto& [begin, end] : silence) {
        // The silence before the first sound: that it ends with the press is judged below,
        // to the same tolerance as the clock is laid onto the recording.
        if (int64_t(begin) <= pressed) {
            continue;
        }
        const bool whilePaused = std::any_of(paused.begin(), paused.end(), [&](const auto& p) {
            return std::abs(int64_t(begin) - p.first) <= kAgree
                && (std::abs(int64_t(end) - p.second) <= kAgree || end == recording.size());
        });
        if (!whilePaused) {
            EXPECT_LE(int64_t(end - begin), kAgree) << "a gap at " << seconds(int64_t(begin)) << " s while playing";
        }
    }
    auto soundStartsNear = [&](int64_t at) {
        return std::any_of(silence.begin(), silence.end(),
                           [&](const auto& run) { return std::abs(int64_t(run.second) - at) <= kAgree; });
    };
    auto soundStopsNear = [&](int64_t at) {
        return std::any_of(silence.begin(), silence.end(),
                           [&](const auto& run) { return std::abs(int64_t(run.first) - at) <= kAgree; });
    };
    EXPECT_TRUE(soundStartsNear(pressed)) << "heard within 50 ms of play";
    for (const auto& [from, to] : paused) {
        EXPECT_TRUE(soundStopsNear(from)) << "silent within 50 ms of the pause at " << seconds(from);
        if (to < int64_t(recording.size())) {
            EXPECT_TRUE(soundStartsNear(to)) << "heard again within 50 ms of play at " << seconds(to);
        }
    }
    EXPECT_LE(std::abs(recorder().indexAt(endedAt) - paused.back().first), kAgree);

    // The position the player gives, asked and reported, is what is heard then.
    // The clock is laid onto the recording to within the tolerance of agreeing; next to a
    // jump (a seek while playing) either side of it may be what was heard then, so only
    // moments well inside one piece are compared.
    auto heardAt = [&](Clock::time_point at) -> std::optional<int64_t> {
        const int64_t index = recorder().indexAt(at);
        const auto piece = HeardRecording::pieceAt(ownerPieces, index);
        if (!piece || HeardRecording::pieceAt(ownerPieces, index - kAgree) != piece
            || HeardRecording::pieceAt(ownerPieces, index + kAgree) != piece)
            return std::nullopt;
        return heard.heardIndex(index) + ownerPieces[*piece].drift;
    };
    size_t compared = 0;
    for (const auto& question : asked) {
        if (const auto offset = heardAt(question.at)) {
            EXPECT_NEAR(seconds(*offset), question.heard, 0.05);
            ++compared;
        }
    }
    for (const auto& tick : timeline->ticks) {
        if (const auto offset = heardAt(tick.at); offset && tick.time < 1.95) {
            EXPECT_NEAR(seconds(*offset), tick.time, 0.05);
            ++compared;
        }
    }
    EXPECT_GE(compared, asked.size() / 2);
}

TEST_F(RecordPlayerHeard, RatesKeepThePitchAndScaleTheDurationHeard)
{
    const auto tone = [] {
        std::vector<int16_t> samples(2 * kRate);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * 300 * double(i) / kRate)));
        return samples;
    }();
    const std::string path = wavFile(m_folder.path() + "/tone.wav", tone);
    for (const float rate : {0.5f, 1.5f, 2.0f}) {
        SCOPED_TRACE(rate);
        const size_t before = recorder().samples().size();
        {
            EPAudioPlayer player(path);
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
            player.updateRate(rate);
            player.play();
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; }, 15s));
            run(200ms);
        }
        const std::vector<int16_t> recording(recorder().samples().begin() + long(before), recorder().samples().end());
        size_t first = 0, last = 0;
        for (size_t i = 0; i < recording.size(); ++i) {
            if (std::abs(int(recording[i])) > 300) {
                first = first == 0 ? i : first;
                last = i;
            }
        }
        // Sound only: a busy machine may leave the sink without samples for a moment.
        int64_t silent = 0;
        for (const auto& [begin, end] : audiotest::silentRuns(recording, kRate)) {
            if (begin > first && end <= last)
                silent += int64_t(end - begin);
        }
        const double expected = 2.0 / rate;
        EXPECT_NEAR(seconds(int64_t(last - first) - silent), expected, 0.02 * expected);
        const size_t middle = (first + last) / 2;
        EXPECT_NEAR(audiotest::dominantFrequency(recording, middle - kRate / 4, kRate / 2, 200, 400, kRate), 300, 9);
    }
}

// A pause a while after the last tick, as a press comes: the player says the place where
// the sound stopped, to the sample the sink last played, not where the sound server's
// last answer had it. Some rounds go on from the pause, some from a seek while paused.
TEST_F(RecordPlayerHeard, APauseSaysThePlaceOfTheLastSoundHeard)
{
    const auto owner = audiotest::speechBandNoise(5.0, 5, kRate);
    const auto other = audiotest::speechBandNoise(5.0, 6, kRate);
    auto timeline = std::make_shared<Timeline>();
    EPAudioPlayer player(wavFile(m_folder.path() + "/mic.wav", owner), wavFile(m_folder.path() + "/far.wav", other));
    player.setDelegate(timeline);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));

    struct Round {
        double from; // a seek while paused first; negative: on from the pause
        std::chrono::milliseconds playing;
    };
    // Up to 4.1 s into the files.
    const Round rounds[] = {{-1, 1100ms}, {-1, 2600ms}, {0.5, 1400ms}, {-1, 2200ms}, {1.0, 1700ms}, {-1, 1250ms}};
    struct Pause {
        Clock::time_point at;
        double curTime;
        double reported;
        double heardTime;
    };
    std::vector<Pause> pauses;
    std::vector<Clock::time_point> plays;
    for (const Round& round : rounds) {
        if (round.from >= 0)
            player.seekToTime(float(round.from));
        plays.push_back(Clock::now());
        player.play();
        testsupport::processEventsFor(round.playing);
        player.pause();
        ASSERT_EQ(player.state(), EPAudioPlayer::paused);
        ASSERT_FALSE(timeline->ticks.empty());
        pauses.push_back({Clock::now(), player.curTime(), timeline->ticks.back().time, player.heardTime()});
        testsupport::processEventsFor(400ms);
    }
    ASSERT_TRUE(recorder().catchUp());
    recorder().finish();

    const auto& recording = recorder().samples();
    const HeardRecording heard(recording);
    const auto blocks = audiotest::locateBlocks(recording, owner, size_t(kBlock));
    const auto& silence = heard.silence();
    for (size_t i = 0; i < pauses.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "pause " << i << " at " << pauses[i].curTime << " s");
        // The silence of the pause: the longest between the press and the next play (a
        // busy server may leave the sink without samples for a moment while it plays).
        const int64_t pressed = recorder().indexAt(pauses[i].at);
        const int64_t next = i + 1 < plays.size() ? recorder().indexAt(plays[i + 1]) : int64_t(recording.size());
        std::optional<std::pair<size_t, size_t>> quiet;
        for (const auto& run : silence) {
            const bool overlaps = int64_t(run.first) < next && int64_t(run.second) > pressed;
            if (overlaps && (!quiet || run.second - run.first > quiet->second - quiet->first))
                quiet = run;
        }
        ASSERT_TRUE(quiet.has_value());
        // The file's place at the last sound: the last block recognised before the silence,
        // and what was heard after it.
        std::optional<int64_t> place;
        for (int64_t b = int64_t(quiet->first) / kBlock - 1; b >= 0 && !place; --b) {
            if (blocks[size_t(b)] && !heard.quietWithin(b * kBlock, (b + 1) * kBlock)) {
                ASSERT_LE(int64_t(quiet->first) - b * kBlock, 3 * kBlock) << "the last sound is recognised";
                place = *blocks[size_t(b)] + heard.heardIndex(int64_t(quiet->first)) - heard.heardIndex(b * kBlock);
            }
        }
        ASSERT_TRUE(place.has_value());
        EXPECT_NEAR(pauses[i].curTime, seconds(*place), 0.05) << "the sound stopped at " << seconds(*place) << " s";
        EXPECT_NEAR(pauses[i].reported, pauses[i].curTime, 1e-6) << "told to the screen at once";
        EXPECT_DOUBLE_EQ(pauses[i].heardTime, pauses[i].curTime) << "what the desktop's players read";
    }
}

// The same player with the device's buffer held short by the listener, and left at its
// own length as when nothing else plays: then a stream that is new to the server is
// heard only once the device has played what it had already taken in, seconds of
// silence at most.
class RecordPlayerHeardOnDevice : public ::testing::TestWithParam<PlayerListener::DeviceBuffer>,
                                  protected HeardFixture {
protected:
    void SetUp() override
    {
        m_listener = std::make_unique<PlayerListener>(GetParam());
        if (!m_listener->unavailable().empty())
            GTEST_SKIP() << m_listener->unavailable();
        ASSERT_TRUE(m_listener->recording());
    }

    static bool heardFrom(EPAudioPlayer& player, double seconds)
    {
        return testsupport::processEventsUntil([&] { return player.heardTime() >= seconds; }, 10s);
    }

    // How far past a bound something may come on this machine.
    static double slack(double seconds) { return seconds * testsupport::timeScale(); }
};

TEST_P(RecordPlayerHeardOnDevice, EveryPlayIsHeardAtOnceAfterATapASeekAndTheEnd)
{
    const auto owner = audiotest::speechBandNoise(4.0, 3, kRate);
    const auto other = audiotest::speechBandNoise(3.4, 4, kRate);
    auto timeline = std::make_shared<Timeline>();
    EPAudioPlayer player(wavFile(m_folder.path() + "/mic.wav", owner), wavFile(m_folder.path() + "/far.wav", other));
    player.setDelegate(timeline);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));

    // Sound stops with a pause at the heard position, or at the end.
    struct Stop {
        Clock::time_point at;
        double position;
    };
    struct Play {
        const char* what;
        Stop stopped;
        Clock::time_point pressed;
    };
    auto pauseHere = [&] {
        const Stop stop{Clock::now(), player.heardTime()};
        player.pause();
        return stop;
    };

    // The very first play of a device left idle may wait for what the device holds.
    player.play();
    ASSERT_TRUE(heardFrom(player, 0.3));
    const Stop firstPause = pauseHere();
    run(300ms);
    player.playAtProgess(0.6f); // a tap on the waveform while paused: from 2.4 s
    const Play tap{"a tap while paused", firstPause, Clock::now()};
    EXPECT_EQ(player.state(), EPAudioPlayer::playing);
    ASSERT_TRUE(heardFrom(player, 2.8));
    player.playAtTime(1.0f); // while playing
    ASSERT_TRUE(heardFrom(player, 1.4));
    const Stop secondPause = pauseHere();
    run(300ms);
    player.seekToProgress(0.5f); // each file to its middle: 2.0 s and 1.7 s
    player.play();
    const Play seek{"a seek while paused", secondPause, Clock::now()};
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; }, 10s));
    const Stop end{Clock::now(), 4.0};
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() == 0.0; }, 5s));
    player.play();
    const Play again{"play after the end", end, Clock::now()};
    ASSERT_TRUE(heardFrom(player, 0.4));
    player.pause();
    ASSERT_TRUE(recorder().catchUp());
    recorder().finish();

    const auto& recording = recorder().samples();
    const HeardRecording heard(recording);
    const auto pieces = heard.pieces(audiotest::locateBlocks(recording, owner, size_t(kBlock)));
    // Heard from the start to the first pause, from the tap to the jump, from the jump to
    // the second pause, from the seek to the end, and from the start again.
    const std::vector<std::pair<double, double>> expected{
        {0.0, firstPause.position}, {2.4, -1}, {1.0, secondPause.position}, {2.0, 4.0}, {0.0, -1}};
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        // A device left at its own length may drop the first tens of milliseconds of a
        // stream; that its start is heard at once is judged below.
        EXPECT_NEAR(seconds(pieces[i].startOffset), expected[i].first, 0.1);
        if (expected[i].second >= 0) {
            EXPECT_NEAR(seconds(pieces[i].endOffset), expected[i].second, 0.05) << "stops where the player says";
        }
    }
    EXPECT_LE(seconds(pieces[2].silenceBefore), slack(0.3)) << "the jump while playing is heard at once";
    const auto otherPieces = heard.pieces(audiotest::locateBlocks(recording, other, size_t(kBlock)));
    ASSERT_EQ(otherPieces.size(), expected.size());
    EXPECT_NEAR(seconds(otherPieces[3].startOffset), 1.7, 0.1) << "the other file from its own middle";

    // Every play is heard within 0.3 s: the silence before it lasts no longer than from
    // the pause (or the end, which comes only after the last sample) to the press.
    for (const auto& [play, piece] : {std::pair{tap, pieces[1]}, std::pair{seek, pieces[3]}, std::pair{again, pieces[4]}}) {
        SCOPED_TRACE(play.what);
        const double waited = std::chrono::duration<double>(play.pressed - play.stopped.at).count();
        EXPECT_LE(seconds(piece.silenceBefore) - waited, slack(0.3));
        if (m_listener->tiedToClock()) {
            const int64_t pressed = recorder().indexAt(play.pressed);
            EXPECT_GE(piece.beginIndex - pressed, -kAgree);
            EXPECT_LE(seconds(piece.beginIndex - pressed), slack(0.3));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Device, RecordPlayerHeardOnDevice,
                         ::testing::Values(PlayerListener::DeviceBuffer::heldShort,
                                           PlayerListener::DeviceBuffer::ownLength),
                         [](const auto& info) {
                             return info.param == PlayerListener::DeviceBuffer::heldShort ? "HeldShort" : "AtItsOwnLength";
                         });

// The end as the ear has it: the last sound that reaches the sink's monitor, against the
// moment the player says it has ended, each record on a player of its own from the start
// to the end; on a sink of the server's default format and on one of a headset's.
//
// With the device's buffer held short the monitor's recording is tied to the clock. Left
// at its own length, a first stream is heard only once the device has played the silence
// it already holds, and the recording no longer tells when: there the time from the moment
// the position starts to move to the end must be the length of the sound, so that neither
// the position runs on while nothing is heard nor the end waits after the sound.
class RecordPlayerEnd
    : public ::testing::TestWithParam<std::tuple<PlayerListener::DeviceBuffer, PlayerListener::SinkFormat>>,
      protected HeardFixture {
protected:
    void SetUp() override
    {
        m_listener = std::make_unique<PlayerListener>(std::get<0>(GetParam()), std::get<1>(GetParam()));
        if (!m_listener->unavailable().empty())
            GTEST_SKIP() << m_listener->unavailable();
        ASSERT_TRUE(m_listener->recording());
    }
};

TEST_P(RecordPlayerEnd, IsAnnouncedAsTheLastSoundReachesTheSinkForEveryShapeOfRecord)
{
    // One file, or two of equal or different lengths (the longer one is heard to its end),
    // at the recordings' own rate and at rates that are converted.
    struct Row {
        int rate;
        double owner, other; // other 0: a one-file record
    };
    const Row rows[] = {{16000, 2.0, 0},   {22050, 2.0, 0},   {16000, 1.2, 3.3}, {22050, 3.3, 1.2},
                        {22050, 3.3, 3.3}, {16000, 1.2, 1.2}, {8000, 1.6, 1.3},  {48000, 1.3, 1.6}};
    unsigned seed = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.rate << " Hz, " << row.owner << " s and " << row.other << " s");
        auto file = [&](const std::string& name, double length) {
            const std::string path = m_folder.path() + "/" + std::to_string(seed) + name;
            wavFile(path, audiotest::speechBandNoise(length, ++seed, row.rate));
            EPWAVEHelper::writeWaveHeaderSampleRate(path, row.rate);
            return path;
        };
        auto timeline = std::make_shared<Timeline>();
        auto player = row.other > 0 ? std::make_unique<EPAudioPlayer>(file("mic.wav", row.owner), file("far.wav", row.other))
                                    : std::make_unique<EPAudioPlayer>(file("media.wav", row.owner));
        player->setDelegate(timeline);
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return player->isLoaded(); }));
        ASSERT_TRUE(recorder().catchUp());
        const size_t from = recorder().samples().size();

        player->play();
        std::optional<Clock::time_point> movedAt;
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] {
                if (!movedAt && player->heardTime() > 0)
                    movedAt = Clock::now();
                return player->state() == EPAudioPlayer::paused;
            },
            15s));
        const auto endedAt = Clock::now();
        ASSERT_TRUE(movedAt.has_value());
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return player->heardTime() == 0.0; }, 5s));
        const auto returnedAt = Clock::now();
        ASSERT_TRUE(recorder().catchUp());
        ASSERT_TRUE(recorder().catchUp());
        player.reset();

        const std::vector<int16_t> recording(recorder().samples().begin() + long(from), recorder().samples().end());
        const auto silence = audiotest::silentRuns(recording, kRate);
        ASSERT_FALSE(silence.empty());
        ASSERT_EQ(silence.back().second, recording.size()) << "silent after the end";
        // A sink that kept a long buffer to itself may begin a block with the stream.
        const bool quietFirst = silence.front().first == 0 && silence.size() > 1;
        const int64_t firstSound = quietFirst ? int64_t(silence.front().second) : 0;
        const int64_t lastSound = int64_t(silence.back().first);
        // A busy machine may leave the sink without samples for a moment; the rest is sound.
        // When they come again the sink writes them over the silence it has mixed and not
        // played yet, so that they are heard at once; its monitor has passed that silence
        // on already and misses what is written over it, up to the sink's buffer (which
        // the player's stream holds below 80 ms) each time. The start of a stream is such
        // a moment too.
        int64_t sound = lastSound - firstSound;
        int gaps = 0;
        for (auto run = silence.begin() + (quietFirst ? 1 : 0); run < silence.end() - 1; ++run) {
            sound -= int64_t(run->second - run->first);
            ++gaps;
        }
        const double length = std::max(row.owner, row.other);
        EXPECT_LE(seconds(sound), length + 0.1) << "nothing heard twice";
        EXPECT_GE(seconds(sound), length - 0.1 - 0.08 * gaps)
            << "everything up to the end of the longer file, with " << gaps << " moments without samples";

        // From the first move of the position to the end, the sound's length.
        const double moving = std::chrono::duration<double>(endedAt - *movedAt).count();
        EXPECT_GE(moving - length, -seconds(kAgree)) << "the end not before the sound's length";
        EXPECT_LE(moving - length, 0.3 * testsupport::timeScale())
            << "the position moved " << moving << " s for a sound of " << length << " s";
        EXPECT_GE(std::chrono::duration<double>(returnedAt - endedAt).count(), 0.5 - seconds(kAgree));
        ASSERT_FALSE(timeline->changes.empty());
        EXPECT_EQ(timeline->changes.back().state, EPAudioPlayer::paused);
        if (m_listener->tiedToClock()) {
            // Announced once the last sound has reached the sink, and no later than 0.3 s
            // after.
            const int64_t endedIndex = recorder().indexAt(endedAt) - int64_t(from);
            EXPECT_GE(endedIndex - lastSound, -kAgree) << "not before the last sound";
            EXPECT_LE(seconds(endedIndex - lastSound), 0.3 * testsupport::timeScale())
                << "announced " << seconds(endedIndex - lastSound) << " s after the last sound";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sink, RecordPlayerEnd,
    ::testing::Values(std::tuple{PlayerListener::DeviceBuffer::heldShort, PlayerListener::SinkFormat::serverDefault},
                      std::tuple{PlayerListener::DeviceBuffer::heldShort, PlayerListener::SinkFormat::narrowMono},
                      std::tuple{PlayerListener::DeviceBuffer::ownLength, PlayerListener::SinkFormat::narrowMono}),
    [](const auto& info) {
        const bool held = std::get<0>(info.param) == PlayerListener::DeviceBuffer::heldShort;
        const bool narrow = std::get<1>(info.param) == PlayerListener::SinkFormat::narrowMono;
        return std::string(held ? "HeldShort" : "AtItsOwnLength") + (narrow ? "SixteenKilohertzMono" : "ServerDefault");
    });

} // namespace
