/*
 * Drives EPAudioPlayer against FakePlaybackRig, whose clock moves only when a test calls advance
 * and whose output pulls 160 samples per 10 ms step, so every pulled sample counts as heard at
 * once. Each test writes WAV files into a temporary folder, opens a player on an owner file and
 * optionally an other file, and waits until it reports loaded. It then calls play, pause, seek and
 * rate methods and compares the rig's heard samples, blocks and stream starts with the expected
 * values. It also checks the Recorder's progress ticks and state changes. Loops replace the rig
 * and recorder before each new player so no log carries over.
 */
#include "device/AudioAnalysis.h"
#include "device/FakePlaybackRig.h"
#include "device/audio/EPAudioPlayer.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every expected sample count below is seconds times this rate, the same rate the rig uses to size
// its 160-frame steps.
constexpr int kRate = EPAudioPlayer::kSampleRate;

// Amplitude 8000 keeps the sum of two tones within int16 range, so mix can add samples without
// overflow; a 3 s tone at 16 kHz has 48000 samples, with the length truncated.
std::vector<int16_t> tone(double frequency, double seconds, double phase = 0)
{
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(8000 * std::sin(phase + 2 * M_PI * frequency * double(i) / kRate)));
    return samples;
}

// Copies the samples' memory as it is, two bytes each; the guard keeps memcpy from being called
// with an empty vector's data pointer.
std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    if (!bytes.empty())
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Keeps every delegate callback in arrival order, so tests can count ticks and compare the exact
// sequence of states.
struct Recorder : EPAudioPlayerDelegate {
    struct Tick {
        float time;
        float duration;
    };
    void audioPlayerOnCurrentTime(float time, float duration) override { ticks.push_back({time, duration}); }
    void audioPlayerOnState(uint64_t state) override { states.push_back(state); }
    std::vector<Tick> ticks;
    std::vector<uint64_t> states;
};

// Tests that loop reassign rig and recorder; the player opened in the previous pass has already
// been destroyed at the end of that pass.
class RecordPlayer : public ::testing::Test {
protected:
    // A channel file as a finished recording has it: a 16 kHz header, then the samples.
    std::string wav(const std::string& name, const std::vector<int16_t>& samples)
    {
        const std::string path = m_folder.path() + "/" + name;
        EPWAVEHelper::writeWaveHeaderData(path, bytesOf(samples));
        return path;
    }

    // The delegate is set before the wait so callbacks made while loading are recorded; EXPECT is
    // used because a fatal assertion cannot return a value from this helper.
    std::unique_ptr<EPAudioPlayer> open(const std::string& owner, const std::string& other = {})
    {
        // An empty other name picks the one-file constructor.
        auto player = other.empty() ? std::make_unique<EPAudioPlayer>(owner, rig.backend())
                                    : std::make_unique<EPAudioPlayer>(owner, other, rig.backend());
        player->setDelegate(recorder);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return player->isLoaded(); }));
        return player;
    }

    // The samples the two files give together from the given positions.
    static std::vector<int16_t> mix(const std::vector<int16_t>& a, size_t from, const std::vector<int16_t>& b,
                                    size_t otherFrom, size_t count)
    {
        std::vector<int16_t> out(count);
        for (size_t i = 0; i < count; ++i) {
            // A position past either file's end counts as silence, so beyond the shorter file the
            // sum is the longer file alone: with a of 16000 samples, from 15990 and count 20, the
            // last 10 outputs come from b only.
            const int sa = from + i < a.size() ? a[from + i] : 0;
            const int sb = otherFrom + i < b.size() ? b[otherFrom + i] : 0;
            out[i] = static_cast<int16_t>(sa + sb);
        }
        return out;
    }

    std::vector<int16_t> heardFrom(size_t start, size_t count) const
    {
        const auto& heard = rig.log->heard;
        // Both ends are clamped to what was heard, so a window past the end gives fewer or no
        // samples instead of reading out of range.
        start = std::min(start, heard.size());
        return {heard.begin() + long(start), heard.begin() + long(std::min(heard.size(), start + count))};
    }

    testsupport::TemporaryDirectory m_folder;
    FakePlaybackRig rig;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(RecordPlayer, StatesFollowPlayAndPauseWithProgressFiveTimesASecond)
{
    auto player = open(wav("mic.wav", tone(440, 3)), wav("far.wav", tone(1000, 3)));
    EXPECT_EQ(player->state(), 0u);

    player->play();
    EXPECT_EQ(player->state(), 1u);
    // One second of rig steps with a tick every 200 ms gives ticks at 0.2, 0.4, 0.6, 0.8 and 1.0
    // s.
    rig.advance(1000);
    ASSERT_EQ(recorder->ticks.size(), 5u);
    for (size_t i = 0; i < recorder->ticks.size(); ++i) {
        // The tolerance is just over one 10 ms rig step.
        EXPECT_NEAR(recorder->ticks[i].time, 0.2 * double(i + 1), 0.011);
        EXPECT_FLOAT_EQ(recorder->ticks[i].duration, 3.0f);
    }

    player->pause();
    // The second pause must add neither a tick nor a state.
    player->pause();
    ASSERT_EQ(recorder->ticks.size(), 6u) << "the pause says where it stopped, once";
    rig.advance(1000);
    EXPECT_EQ(recorder->ticks.size(), 6u) << "no progress while paused";
    EXPECT_EQ(recorder->states, (std::vector<uint64_t>{1, 2})) << "each change once, nothing for a repeat";
    EXPECT_EQ(player->state(), 2u);
    // 100 steps of 160 samples is exactly kRate, so nothing was pulled after the pause.
    EXPECT_EQ(rig.log->heard.size(), size_t(kRate)) << "nothing pulled while paused";

    player->play();
    rig.advance(400);
    EXPECT_EQ(recorder->states, (std::vector<uint64_t>{1, 2, 1}));
    // 1.0 s before the pause plus 0.4 s after resuming.
    EXPECT_NEAR(player->curTime(), 1.4, 0.011);
}

TEST_F(RecordPlayer, EndsOnTheLongerFileAndReturnsToTheStart)
{
    const auto mic = tone(440, 1.0), far = tone(1000, 2.0);
    // Both ways round: whichever side ends first, the other is heard to its end.
    for (const bool ownerShorter : {true, false}) {
        SCOPED_TRACE(ownerShorter ? "owner shorter" : "other shorter");
        rig = FakePlaybackRig();
        recorder = std::make_shared<Recorder>();
        const auto& owner = ownerShorter ? mic : far;
        const auto& other = ownerShorter ? far : mic;
        auto player = open(wav("owner.wav", owner), wav("other.wav", other));
        player->play();
        // At 1.5 s the 1 s file has ended but the 2 s file has not.
        rig.advance(1500);
        EXPECT_EQ(player->state(), 1u) << "still playing after the shorter file ended";
        rig.advance(600);
        EXPECT_EQ(player->state(), 2u);
        // 2.1 s of steps but only 2 s of sound, 32000 samples, each the sum of both files at the
        // same position.
        EXPECT_EQ(rig.log->heard, mix(owner, 0, other, 0, size_t(2 * kRate))) << "all of both files, in step";
        EXPECT_NEAR(recorder->ticks.back().time, 2.0, 0.001);
        EXPECT_GE(recorder->ticks.back().duration, recorder->ticks.back().time);

        // 2.6 s in total: the position has gone back to zero without a new state change.
        rig.advance(500);
        EXPECT_EQ(player->curTime(), 0.0) << "back at the start half a second after the end";
        EXPECT_EQ(player->state(), 2u);
        EXPECT_EQ(recorder->states, (std::vector<uint64_t>{1, 2}));

        player->play();
        rig.advance(100);
        // The next 1600 samples, 100 ms, after the first full play must equal the start of both
        // files again.
        EXPECT_EQ(heardFrom(size_t(2 * kRate), 1600), mix(owner, 0, other, 0, 1600)) << "plays again from the start";
    }
}

TEST_F(RecordPlayer, SeeksByFractionOfEachFileButByTimeTogether)
{
    // With lengths of 2 s and 4 s, progress and time seeks give different positions, so each case
    // shows which rule was used.
    const auto mic = tone(440, 2.0), far = tone(1000, 4.0);
    auto player = open(wav("mic.wav", mic), wav("far.wav", far));

    struct Case {
        const char* name;
        std::function<void()> seek;
        size_t ownerAt, otherAt;
    };
    // Progress 1.0 becomes 0.999 of each length: 31968 in the owner and 63936 in the other,
    // leaving 32 and 64 samples, so the check sees 64 samples.
    const std::vector<Case> cases = {
        {"progress 0.5: each at its own middle", [&] { player->seekToProgress(0.5f); }, size_t(kRate), size_t(2 * kRate)},
        {"progress 1.0 stops short of the end", [&] { player->seekToProgress(1.0f); }, size_t(0.999 * 2 * kRate),
         size_t(0.999 * 4 * kRate)},
        {"time 1.5: both at 1.5 s", [&] { player->seekToTime(1.5f); }, size_t(1.5 * kRate), size_t(1.5 * kRate)},
        {"time past the owner's end: the far end goes on", [&] { player->seekToTime(3.0f); }, size_t(3 * kRate),
         size_t(3 * kRate)},
        {"play at progress 0.5: half the owner's length, both", [&] { player->playAtProgess(0.5f); }, size_t(kRate),
         size_t(kRate)},
        {"play at time 0.25", [&] { player->playAtTime(0.25f); }, size_t(0.25 * kRate), size_t(0.25 * kRate)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pausing first makes each seek move the position without playing; play then starts from
        // there.
        player->pause();
        c.seek();
        player->play();
        const size_t before = rig.log->heard.size();
        rig.advance(50);
        // Near the end only what is left of the longer file can be heard.
        const size_t count = std::min<size_t>(800, rig.log->heard.size() - before);
        // At least 60 samples so every case compares something; the progress 1.0 case gives 64.
        EXPECT_GE(count, 60u);
        EXPECT_EQ(heardFrom(before, count), mix(mic, c.ownerAt, far, c.otherAt, count));
    }
}

TEST_F(RecordPlayer, ChannelsStayLockedToTheSampleThroughSeeksAndPauses)
{
    // Tones whose sum repeats nowhere else in the files: each block of the mix names
    // exactly one pair of positions.
    const auto mic = tone(443, 2.0), far = tone(1009, 2.0, 0.7);
    auto player = open(wav("mic.wav", mic), wav("far.wav", far));
    // Each step is followed by 130 ms of rig time, covering seeks while playing and while paused,
    // playAtTime and a rate update.
    const std::vector<std::function<void()>> steps = {
        [&] { player->play(); },       [&] { player->pause(); },           [&] { player->seekToTime(0.7f); },
        [&] { player->play(); },       [&] { player->seekToTime(0.123f); }, [&] { player->pause(); },
        [&] { player->playAtTime(1.3f); }, [&] { player->seekToProgress(0.2f); }, [&] { player->updateRate(1.0f); },
    };
    for (const auto& step : steps) {
        step();
        rig.advance(130);
    }
    // More than 20 blocks so the position check below is not passed vacuously.
    ASSERT_GT(rig.log->blocks.size(), 20u);
    for (const auto& block : rig.log->blocks) {
        bool found = false;
        // Tries every position where the block fits; the first-sample test is a cheap filter
        // before the full comparison, which uses the same position p for both files, meaning the
        // channels never drift apart.
        for (size_t p = 0; p + block.size() <= mic.size() && !found; ++p)
            found = block[0] == mic[p] + far[p] && block == mix(mic, p, far, p, block.size());
        EXPECT_TRUE(found) << "a block of " << block.size() << " samples came from two different positions";
    }
}

TEST_F(RecordPlayer, PlayAtTimeWhilePausedStartsAndKeepsProgressQuietBriefly)
{
    auto player = open(wav("mic.wav", tone(440, 5)), wav("far.wav", tone(1000, 5)));
    // The player has not played yet, so this call both seeks and starts.
    player->playAtTime(2.0f);
    EXPECT_EQ(player->state(), 1u);
    // Progress reports are held back after a seek that starts playback, checked as quiet at 0.79 s
    // and resumed by 1.01 s.
    EXPECT_TRUE(player->progressUpdateDisabled());
    ASSERT_EQ(recorder->ticks.size(), 1u);
    EXPECT_NEAR(recorder->ticks.back().time, 2.0, 0.001) << "the seek itself is reported at once";
    rig.advance(790);
    EXPECT_EQ(recorder->ticks.size(), 1u) << "no periodic progress in the 0.8 s after the seek";
    rig.advance(220);
    ASSERT_GT(recorder->ticks.size(), 1u);
    // 2.0 s from the seek plus about 1.01 s played.
    EXPECT_NEAR(recorder->ticks.back().time, 3.0, 0.011);

    // While playing it only moves, and playback goes on.
    player->playAtTime(0.5f);
    // A playAtTime while already playing does not hold back progress.
    EXPECT_FALSE(player->progressUpdateDisabled());
    EXPECT_NEAR(recorder->ticks.back().time, 0.5, 0.001) << "the seek itself is reported";
    rig.advance(200);
    EXPECT_EQ(player->state(), 1u);
    EXPECT_NEAR(recorder->ticks.back().time, 0.7, 0.011);
    // Only the first start is a state change; the second playAtTime leaves the state unchanged.
    EXPECT_EQ(recorder->states, (std::vector<uint64_t>{1}));
}

// Between two ticks the screen would show a place up to 0.2 s before where the sound
// stopped: a pause, a seek and a stop say where the owner is at once, and while paused
// the player keeps saying the same place.
TEST_F(RecordPlayer, PauseSeekAndStopReportThePlaceAtOnce)
{
    auto player = open(wav("mic.wav", tone(440, 5)), wav("far.wav", tone(1000, 5)));
    player->play();
    // 1.13 s gives five periodic ticks, at 0.2 to 1.0 s, and the sixth comes from the pause
    // itself.
    rig.advance(1130);
    ASSERT_EQ(recorder->ticks.size(), 5u);
    player->pause();
    ASSERT_EQ(recorder->ticks.size(), 6u);
    EXPECT_NEAR(recorder->ticks.back().time, 1.13, 0.011) << "where the sound stopped, not the last tick";
    EXPECT_NEAR(player->curTime(), recorder->ticks.back().time, 1e-6);
    EXPECT_DOUBLE_EQ(player->heardTime(), player->curTime()) << "what the desktop's players read";
    rig.advance(1000);
    EXPECT_EQ(recorder->ticks.size(), 6u);

    player->seekToTime(3.0f);
    // A seek while paused adds a tick at the new place at once.
    ASSERT_EQ(recorder->ticks.size(), 7u);
    EXPECT_NEAR(recorder->ticks.back().time, 3.0, 0.001);
    EXPECT_DOUBLE_EQ(player->heardTime(), player->curTime());

    player->play();
    rig.advance(430);
    player->stop();
    // 3.0 s plus 0.43 s played before the stop.
    EXPECT_NEAR(recorder->ticks.back().time, 3.43, 0.011) << "a stop while playing says where it stopped";
}

TEST_F(RecordPlayer, SeekToTimeKeepsWhetherItPlays)
{
    // A single-file player: seeking before play must neither start it nor pull samples.
    auto player = open(wav("mic.wav", tone(440, 3)));
    player->seekToTime(1.0f);
    rig.advance(500);
    EXPECT_EQ(player->state(), 0u);
    EXPECT_TRUE(rig.log->heard.empty());
    EXPECT_NEAR(player->curTime(), 1.0, 0.001);
    player->play();
    rig.advance(200);
    player->seekToTime(2.0f);
    EXPECT_EQ(player->state(), 1u);
    // One stream for the first play and one for the seek made while playing.
    EXPECT_EQ(rig.log->starts, 2) << "what the device held of the old place is dropped: a new stream";
}

TEST_F(RecordPlayer, RatesKeepThePitchAndScaleTheDuration)
{
    // The other side ends half way: its tone is measured in the first half, the owner's
    // in the second.
    const auto mic = tone(300, 2.0), far = tone(700, 1.0);
    for (const float rate : {0.5f, 0.75f, 1.5f, 2.0f}) {
        SCOPED_TRACE(rate);
        rig = FakePlaybackRig();
        recorder = std::make_shared<Recorder>();
        auto player = open(wav("mic.wav", mic), wav("far.wav", far));
        player->updateRate(rate);
        player->play();
        // Heard time is file time over rate: 4 s at rate 0.5 and 1 s at rate 2.
        const auto heardSeconds = 2.0 / rate;
        // Half the heard time, for example 500 ms at rate 2, should reach 1.0 s of file time.
        rig.advance(int64_t(heardSeconds * 500));
        EXPECT_NEAR(player->curTime(), 1.0, 0.2 * rate + 0.04) << "half the file in half the time";
        // The second half plus 300 ms to be sure the end has passed.
        rig.advance(int64_t(heardSeconds * 500) + 300);
        EXPECT_EQ(player->state(), 2u);
        const auto& heard = rig.log->heard;
        EXPECT_NEAR(double(heard.size()) / kRate, heardSeconds, 0.02 * heardSeconds);
        const size_t half = heard.size() / 2, window = heard.size() / 5;
        // Windows start a quarter of the way into each half and span a fifth of the sound; a 700
        // Hz peak in the first half and a 300 Hz peak in the second show the pitch unchanged. Each
        // tolerance is 3% of its frequency.
        EXPECT_NEAR(audiotest::dominantFrequency(heard, half / 4, window, 600, 800, kRate), 700, 21);
        EXPECT_NEAR(audiotest::dominantFrequency(heard, half + half / 4, window, 200, 400, kRate), 300, 9);
        // The last tick gives the file's own length, 2.0 s, whatever the rate.
        EXPECT_NEAR(recorder->ticks.back().time, 2.0, 0.001) << "the end is the end of the file";
    }
}

TEST_F(RecordPlayer, ARateChangeGoesOnFromWhatWasHeard)
{
    const auto mic = tone(300, 4.0);
    auto player = open(wav("mic.wav", mic));
    player->play();
    rig.advance(1000);
    const size_t before = rig.log->heard.size();
    player->updateRate(1.5f);
    // The position used for the new rate is exactly the 1 s already heard.
    EXPECT_NEAR(player->heardTime(), 1.0, 0.001);
    rig.advance(1000);
    // 1.0 s plus 1 s at rate 1.5.
    EXPECT_NEAR(player->curTime(), 2.5, 0.05);
    player->updateRate(1.0f);
    rig.advance(200);
    EXPECT_NEAR(player->curTime(), 2.7, 0.05);
    // The first play, the change to 1.5 and the change back to 1.0 each start a stream.
    EXPECT_EQ(rig.log->starts, 3) << "each rate plays in a stream of its own";
    // Back at rate 1 the files are heard as they are, from where the faster part ended.
    const size_t at = size_t(player->curTime() * kRate) - 1600;
    const std::vector<int16_t> last(rig.log->heard.end() - 1600, rig.log->heard.end());
    EXPECT_EQ(last, std::vector<int16_t>(mic.begin() + long(at), mic.begin() + long(at + 1600)));
    EXPECT_GT(rig.log->heard.size(), before);
}

TEST_F(RecordPlayer, FilesThatCannotBePlayedEndInStateThree)
{
    const std::string garbage = m_folder.path() + "/garbage.mp3";
    // 3000 bytes that are not audio, under an mp3 name.
    testsupport::writeFile(garbage, std::string(3000, 'x'));
    // A recording that stopped before its first sample: a header and nothing behind it.
    const std::string emptyWav = wav("empty.wav", {1});
    // One sample is written, then cut off.
    std::filesystem::resize_file(emptyWav, 44);
    for (const std::string& path : {m_folder.path() + "/missing.wav", garbage, emptyWav}) {
        SCOPED_TRACE(path);
        rig = FakePlaybackRig();
        recorder = std::make_shared<Recorder>();
        auto player = open(path);
        player->play();
        // The failure state is checked as not yet reached 0.99 s after play and reached by 1.01 s,
        // with 3 as the only state reported and no stream ever started.
        rig.advance(990);
        EXPECT_EQ(player->state(), 0u);
        rig.advance(20);
        EXPECT_EQ(player->state(), 3u);
        EXPECT_EQ(recorder->states, (std::vector<uint64_t>{3}));
        EXPECT_EQ(rig.log->starts, 0);
        player->seekToTime(1.0f);
        player->playAtTime(1.0f);
        EXPECT_EQ(player->state(), 3u) << "a failed seek starts nothing";
    }
}

TEST_F(RecordPlayer, PlayBeforeTheFilesAreReadStartsOnceTheyAre)
{
    const std::string path = wav("mic.wav", tone(440, 2));
    EPAudioPlayer player(path, rig.backend());
    player.setDelegate(recorder);
    // play comes before loading has finished; the player must start once loading is done.
    player.play();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
    EXPECT_EQ(player.state(), 1u);
    rig.advance(1500);
    EXPECT_EQ(player.state(), 1u) << "the file has a duration: no failure state";
}

TEST_F(RecordPlayer, RepairsAMissingWavHeaderBeforePlaying)
{
    // A recording that ended without being closed: the placeholder, then the samples.
    const auto samples = tone(440, 1);
    // The 44-byte header is all zero bytes, followed by raw samples.
    std::string bytes(44, '\0');
    const auto pcm = bytesOf(samples);
    bytes.append(pcm.begin(), pcm.end());
    const std::string path = m_folder.path() + "/unclosed.wav";
    testsupport::writeFile(path, bytes);

    auto player = open(path);
    // Opening the file writes a valid header into it while leaving every sample byte after the
    // first 44 as it was.
    EXPECT_TRUE(EPWAVEHelper::isValidWaveHeaderExsit(path));
    EXPECT_EQ(testsupport::readFile(path).substr(44), bytes.substr(44)) << "the samples are untouched";
    player->play();
    rig.advance(1100);
    // One second is played sample for sample, with a reported duration of 1.0 s.
    EXPECT_EQ(rig.log->heard, samples);
    EXPECT_FLOAT_EQ(recorder->ticks.back().duration, 1.0f);
}

// A WAV as other programs write it: any rate, extra chunks, a header that miscounts.
std::string customWav(const std::string& path, int rate, const std::vector<int16_t>& samples, bool listChunk,
                      uint32_t declaredDataBytes)
{
    // The RIFF size is four filler characters rather than a count, so a reader that needs it would
    // fail.
    std::string bytes = "RIFF____WAVE";
    // Writes least significant byte first: 16000, which is 0x3E80, becomes bytes 0x80, 0x3E, 0, 0.
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF)); };
    auto put16 = [&](uint16_t v) { bytes.push_back(char(v & 0xFF)); bytes.push_back(char(v >> 8)); };
    bytes += "fmt ";
    // The standard PCM format chunk: size 16, format 1, one channel, the rate, a byte rate of two
    // bytes per sample, block alignment 2 and 16 bits.
    put32(16);
    put16(1);
    put16(1);
    put32(uint32_t(rate));
    put32(uint32_t(rate * 2));
    put16(2);
    put16(16);
    if (listChunk) {
        bytes += "LIST";
        // A 5-byte chunk, so the reader must skip it together with the pad byte that follows.
        put32(5);
        bytes += "INFOx";
        bytes.push_back('\0'); // odd chunks are padded to an even length
    }
    bytes += "data";
    // The declared size may differ from the bytes that follow, so the reader is checked against
    // the real file length.
    put32(declaredDataBytes);
    const auto pcm = bytesOf(samples);
    bytes.append(pcm.begin(), pcm.end());
    testsupport::writeFile(path, bytes);
    return path;
}

TEST_F(RecordPlayer, ReadsWavFilesOfOtherShapes)
{
    const auto samples = tone(440, 1);
    // 16000 samples of two bytes is 32000 data bytes.
    const uint32_t exact = uint32_t(samples.size() * 2);
    struct Case {
        const char* name;
        int rate;
        bool listChunk;
        uint32_t declared;
        bool exactSamples;
    };
    const std::vector<Case> cases = {
        {"an extra chunk before the samples", kRate, true, exact, true},
        {"a header that counts ten times the samples", kRate, false, exact * 10, true},
        {"a header that counts nothing", kRate, false, 0, true},
        {"another rate is resampled", 8000, false, exact, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig = FakePlaybackRig();
        recorder = std::make_shared<Recorder>();
        auto player = open(customWav(m_folder.path() + "/custom.wav", c.rate, samples, c.listChunk, c.declared));
        player->play();
        // 2.5 s covers the longest case, the 8000 Hz file.
        rig.advance(2500);
        // 16000 samples last 1 s at 16 kHz and 2 s at 8000 Hz, so the resampled case should give
        // about 32000 heard samples.
        const double seconds = double(samples.size()) / c.rate;
        EXPECT_EQ(player->state(), 2u) << "played to its end";
        EXPECT_NEAR(double(rig.log->heard.size()) / kRate, seconds, 0.01);
        // Resampled samples cannot match the source one for one, so only the length is checked in
        // that case.
        if (c.exactSamples) {
            EXPECT_EQ(rig.log->heard, samples);
        }
    }
}

TEST_F(RecordPlayer, NothingHappensAfterStop)
{
    auto player = open(wav("mic.wav", tone(440, 2)), wav("far.wav", tone(1000, 2)));
    player->play();
    rig.advance(200);
    player->stop();
    EXPECT_EQ(player->state(), 2u);
    // The rig's stream flag shows the stop closed the stream rather than pausing it.
    EXPECT_FALSE(rig.log->open) << "the stream is closed";
    const auto states = recorder->states;
    const auto ticks = recorder->ticks.size();

    player->play();
    player->playAtTime(1.0f);
    player->seekToProgress(0.5f);
    player->updateRate(2.0f);
    player->replaceAssetURL(wav("new.wav", tone(300, 1)));
    player->setCanReceiveRemoteControls(true);
    rig.advance(2000);
    // Waits a full 100 ms so any load work queued by replaceAssetURL has had time to run.
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(recorder->states, states);
    EXPECT_EQ(recorder->ticks.size(), ticks);
    // Only the stream from the first play was ever started, and the rate stays 1.0 after the
    // ignored update.
    EXPECT_EQ(rig.log->starts, 1);
    EXPECT_FLOAT_EQ(player->rate(), 1.0f);
}

TEST_F(RecordPlayer, ReplacedOwnerFilePlaysFromItsStart)
{
    const auto first = tone(440, 2), second = tone(700, 1);
    auto player = open(wav("first.wav", first));
    player->play();
    rig.advance(500);
    player->replaceAssetURL(wav("second.wav", second));
    // The player reports loaded again once the new owner file is read.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player->isLoaded(); }));
    EXPECT_EQ(player->state(), 1u);
    const size_t before = rig.log->heard.size();
    rig.advance(100);
    // The first 1600 samples after the replacement are the new file from its start, not from 0.5
    // s.
    EXPECT_EQ(heardFrom(before, 1600), std::vector<int16_t>(second.begin(), second.begin() + 1600));
}

} // namespace
