// The record player on a real sound server, judged by what the server's sink plays: a
// private PulseAudio whose null sink is recorded back through its monitor with parec.
#include "device/AudioAnalysis.h"
#include "device/SinkRecorder.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/EPAudioPlayer.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "support/TestSupport.h"

#include <QStandardPaths>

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

// Where a recording comes from in one file: pieces of continuous playback. Silence is left
// out, so that a pause that loses or repeats nothing stays inside one piece.
struct Piece {
    int64_t firstOffset = 0; // file position of the first recognised block
    int64_t endOffset = 0;   // file position after the last recognised block
    int64_t startOffset = 0; // file position where the piece began to be heard
    int64_t drift = 0;       // file position minus position in the silence-free recording
    int64_t lastDrift = 0;
    int64_t widestDriftStep = 0; // samples lost or repeated inside the piece
    size_t firstBlock = 0, lastBlock = 0;
};

class HeardRecording {
public:
    HeardRecording(const std::vector<int16_t>& recording)
        : m_recording(recording)
        , m_silence(audiotest::silentRuns(recording, kRate))
    {
    }

    const std::vector<std::pair<size_t, size_t>>& silence() const { return m_silence; }

    // Position in the recording with every silent run before it left out.
    int64_t heardIndex(int64_t at) const
    {
        int64_t silent = 0;
        for (const auto& [begin, end] : m_silence) {
            if (int64_t(begin) >= at)
                break;
            silent += std::min<int64_t>(at, int64_t(end)) - int64_t(begin);
        }
        return at - silent;
    }

    bool quietWithin(int64_t from, int64_t to) const
    {
        for (const auto& [begin, end] : m_silence) {
            if (int64_t(begin) < to && int64_t(end) > from)
                return true;
        }
        return false;
    }

    std::vector<Piece> pieces(const std::vector<std::optional<int64_t>>& blocks) const
    {
        std::vector<Piece> pieces;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const int64_t at = int64_t(b) * kBlock;
            if (!blocks[b] || quietWithin(at, at + kBlock))
                continue;
            const int64_t drift = *blocks[b] - heardIndex(at);
            if (pieces.empty() || std::abs(drift - pieces.back().drift) > kBlock) {
                Piece piece;
                piece.firstOffset = *blocks[b];
                piece.drift = drift;
                piece.firstBlock = b;
                // Where this piece began: after the silence just before it, or else right
                // after the last block of the piece before.
                int64_t begin = pieces.empty() ? 0 : int64_t(pieces.back().lastBlock + 1) * kBlock;
                for (const auto& [quietBegin, quietEnd] : m_silence) {
                    if (int64_t(quietEnd) <= at && int64_t(quietEnd) > begin)
                        begin = int64_t(quietEnd);
                }
                piece.startOffset = *blocks[b] - (heardIndex(at) - heardIndex(begin));
                pieces.push_back(piece);
            }
            pieces.back().endOffset = *blocks[b] + kBlock;
            pieces.back().lastBlock = b;
            pieces.back().lastDrift = drift;
            pieces.back().widestDriftStep = std::max(pieces.back().widestDriftStep, std::abs(drift - pieces.back().drift));
        }
        // A piece that ends in silence ends where the silence begins.
        for (auto& piece : pieces) {
            const int64_t after = int64_t(piece.lastBlock + 1) * kBlock;
            for (const auto& [quietBegin, quietEnd] : m_silence) {
                if (int64_t(quietBegin) >= after - kBlock && int64_t(quietBegin) < after + 2 * kBlock) {
                    piece.endOffset = heardIndex(int64_t(quietBegin)) + piece.lastDrift;
                    break;
                }
            }
        }
        return pieces;
    }

    // The piece a recording index lies in.
    static std::optional<size_t> pieceAt(const std::vector<Piece>& pieces, int64_t at)
    {
        if (at < 0)
            return std::nullopt;
        const auto block = size_t(at / kBlock);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (block >= pieces[i].firstBlock && block <= pieces[i].lastBlock)
                return i;
        }
        return std::nullopt;
    }

private:
    const std::vector<int16_t>& m_recording;
    std::vector<std::pair<size_t, size_t>> m_silence;
};

class RecordPlayerHeard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
            GTEST_SKIP() << "parec is needed";
        m_server = std::make_unique<SoundDeviceServer>();
        if (!m_server->running())
            GTEST_SKIP() << "no private sound server";
        // The player connects to the server that PULSE_SERVER names.
        setenv("PULSE_SERVER", m_server->address().c_str(), 1);
        m_recorder = std::make_unique<SinkRecorder>(m_server->address(), m_server->defaultSink() + ".monitor");
        ASSERT_TRUE(m_recorder->waitUntilRecording());
    }
    void TearDown() override
    {
        m_recorder.reset();
        m_server.reset();
        unsetenv("PULSE_SERVER");
    }

    static void run(std::chrono::milliseconds time)
    {
        testsupport::processEventsUntil([] { return false; }, time);
    }

    testsupport::TemporaryDirectory m_folder;
    std::unique_ptr<SoundDeviceServer> m_server;
    std::unique_ptr<SinkRecorder> m_recorder;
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
    m_recorder->finish();

    const auto& recording = m_recorder->samples();
    const HeardRecording heard(recording);
    const auto ownerPieces = heard.pieces(audiotest::locateBlocks(recording, owner, size_t(kBlock)));
    const auto otherPieces = heard.pieces(audiotest::locateBlocks(recording, other, size_t(kBlock)));

    // Three stretches of each file, the pause without a seek inside the first one: from
    // the start to the second pause, from 0.5 s to the seek, from 1.6 s to the end. The
    // sound server's monitor misses what the sink takes back when a stream starts or is
    // held (some milliseconds): the tolerance is the 20 ms of keeping in step.
    const std::vector<std::pair<double, double>> ownerExpected{{0.0, secondPause}, {0.5, beforeSeek}, {1.6, 2.0}};
    const std::vector<std::pair<double, double>> otherExpected{{0.0, secondPause}, {0.5, beforeSeek}, {1.6, 3.0}};
    for (const auto& [name, pieces, expected] :
         {std::tuple{"owner", ownerPieces, ownerExpected}, std::tuple{"other", otherPieces, otherExpected}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(pieces.size(), expected.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(seconds(pieces[i].startOffset), expected[i].first, 0.02);
            EXPECT_NEAR(seconds(pieces[i].endOffset), expected[i].second, 0.02);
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
        const int64_t from = m_recorder->indexAt(timeline->changes[i].at);
        const int64_t to = i + 1 < timeline->changes.size() ? m_recorder->indexAt(timeline->changes[i + 1].at)
                                                             : int64_t(recording.size());
        paused.emplace_back(from, to);
    }
    ASSERT_EQ(timeline->changes.front().state, EPAudioPlayer::playing);
    const int64_t pressed = m_recorder->indexAt(timeline->changes.front().at);
    ASSERT_EQ(paused.size(), 3u);
    const auto& silence = heard.silence();
    for (const auto& [begin, end] : silence) {
        if (int64_t(end) <= pressed) {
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
    EXPECT_LE(std::abs(m_recorder->indexAt(endedAt) - paused.back().first), kAgree);

    // The position the player gives, asked and reported, is what is heard then.
    // The clock is laid onto the recording to within the tolerance of agreeing; next to a
    // jump (a seek while playing) either side of it may be what was heard then, so only
    // moments well inside one piece are compared.
    auto heardAt = [&](Clock::time_point at) -> std::optional<int64_t> {
        const int64_t index = m_recorder->indexAt(at);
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
        const size_t before = m_recorder->samples().size();
        {
            EPAudioPlayer player(path);
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.isLoaded(); }));
            player.updateRate(rate);
            player.play();
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; }, 15s));
            run(200ms);
        }
        const std::vector<int16_t> recording(m_recorder->samples().begin() + long(before), m_recorder->samples().end());
        size_t first = 0, last = 0;
        for (size_t i = 0; i < recording.size(); ++i) {
            if (std::abs(int(recording[i])) > 300) {
                first = first == 0 ? i : first;
                last = i;
            }
        }
        const double expected = 2.0 / rate;
        EXPECT_NEAR(seconds(int64_t(last - first)), expected, 0.02 * expected);
        const size_t middle = (first + last) / 2;
        EXPECT_NEAR(audiotest::dominantFrequency(recording, middle - kRate / 4, kRate / 2, 200, 400, kRate), 300, 9);
    }
}

} // namespace
