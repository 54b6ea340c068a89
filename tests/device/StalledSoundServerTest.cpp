// The sound server's clients with a server that is alive but answers nothing: a private
// server stopped with SIGSTOP. Every wait for it on the calling thread ends within a
// bound of its own, well before libpulse's 30 s, and everything works again once the
// server goes on, or once it is restarted.
#include "device/PrivateSoundServerTest.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/PulseAudioSession.h"
#include "device/audio/PulsePlaybackOutput.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 16000;

using testsupport::heldAtMost;

template <class Call>
double msTaken(Call&& call)
{
    const auto before = Clock::now();
    call();
    return std::chrono::duration<double, std::milli>(Clock::now() - before).count();
}

double ms(std::chrono::milliseconds duration)
{
    return double(duration.count());
}

class StalledSoundServer : public PrivateSoundServerTest {
protected:
    // A stream that never ends: a quiet tone, counted as it is pulled.
    AudioPlaybackOutput::Pull endless()
    {
        return [pulled = m_pulled](int16_t* samples, int64_t frames) {
            for (int64_t i = 0; i < frames; ++i)
                samples[i] = int16_t((i % 32) * 64);
            *pulled += frames;
            return frames;
        };
    }

    std::shared_ptr<std::atomic<int64_t>> m_pulled = std::make_shared<std::atomic<int64_t>>(0);
};

TEST_F(StalledSoundServer, PlaybackWaitsAtMostItsBoundsAndPlaysAgainOnceTheServerGoesOn)
{
    PulsePlaybackOutput output;
    ASSERT_TRUE(output.start(kRate, endless(), {}));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return output.playedFrames() >= kRate * 3 / 10; }));
    const int64_t beforeStop = output.playedFrames();
    ASSERT_TRUE(m_server->stopProcess());
    testsupport::processEventsFor(200ms);

    EXPECT_LE(msTaken([&] { output.pause(); }), ms(heldAtMost(200ms))) << "a pause";
    const int64_t paused = output.playedFrames();
    EXPECT_GE(paused, beforeStop) << "the clock's place is kept";
    EXPECT_LE(paused, *m_pulled) << "never past what the server was given";
    EXPECT_LE(msTaken([&] { output.resume(); }), ms(heldAtMost(200ms))) << "going on";
    EXPECT_LE(msTaken([&] { output.pause(); }), ms(heldAtMost(200ms))) << "a second pause";
    EXPECT_GE(output.playedFrames(), paused);
    // A seek empties the server's stream and fills it again.
    EXPECT_LE(msTaken([&] { EXPECT_TRUE(output.start(kRate, endless(), {})); }), ms(heldAtMost(200ms))) << "a seek";
    EXPECT_LE(msTaken([&] { output.stop(); }), ms(heldAtMost(200ms))) << "a stop";
    // Another rate needs a stream of its own, which the server does not open.
    EXPECT_LE(msTaken([&] { EXPECT_FALSE(output.start(kRate / 2, endless(), {})); }), ms(heldAtMost(2200ms)))
        << "a new stream";
    EXPECT_EQ(output.playedFrames(), 0);

    // The stream asked for was given up with its connection; once the server goes on,
    // the next start connects anew and is played.
    ASSERT_TRUE(m_server->continueProcess());
    ASSERT_TRUE(output.start(kRate, endless(), {}));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return output.playedFrames() >= kRate / 2; }))
        << "played once the server goes on";
    output.release();
}

// Pausing as the server stops: the place heard stays what the clock said, and the
// answer that comes once the server goes on does not reach the pause that gave it up.
TEST_F(StalledSoundServer, APauseWhoseAnswerComesLateKeepsTheClocksPlace)
{
    PulsePlaybackOutput output;
    ASSERT_TRUE(output.start(kRate, endless(), {}));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return output.playedFrames() >= kRate / 2; }));
    ASSERT_TRUE(m_server->stopProcess());
    EXPECT_LE(msTaken([&] { output.pause(); }), ms(heldAtMost(200ms)));
    const int64_t paused = output.playedFrames();
    ASSERT_TRUE(m_server->continueProcess());
    // The late answers come in now.
    testsupport::processEventsFor(500ms);
    EXPECT_GE(output.playedFrames(), paused) << "never back";
    output.resume();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return output.playedFrames() >= paused + kRate / 2; }))
        << "goes on once the server does";
    output.pause();
    output.release();
}

TEST_F(StalledSoundServer, SoundDevicesAnswerNoDeviceWithinTheirBoundAndAgainOnceTheServerGoesOn)
{
    auto& session = PulseAudioSession::shared();
    ASSERT_TRUE(session.snapshot().connected);

    // Connected: the questions go unanswered.
    ASSERT_TRUE(m_server->stopProcess());
    PulseAudioSession::Snapshot snapshot;
    EXPECT_LE(msTaken([&] { snapshot = session.snapshot(); }), ms(heldAtMost(500ms)));
    EXPECT_FALSE(snapshot.connected);
    EXPECT_TRUE(snapshot.devices.empty());
    EXPECT_LE(msTaken([&] { EXPECT_FALSE(session.setDefaultSink("plain_sink")); }), ms(heldAtMost(500ms)));
    ASSERT_TRUE(m_server->continueProcess());
    snapshot = session.snapshot();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_FALSE(snapshot.devices.empty());

    // Not yet connected: the connection does not come.
    session.resetForTesting();
    ASSERT_TRUE(m_server->stopProcess());
    EXPECT_LE(msTaken([&] { snapshot = session.snapshot(); }), ms(heldAtMost(1000ms)));
    EXPECT_FALSE(snapshot.connected);
    ASSERT_TRUE(m_server->continueProcess());
    snapshot = session.snapshot();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_FALSE(snapshot.devices.empty());
}

// A server restarted under a stream, as a user restarts the sound server: the stream goes
// with its connection, and the next start connects to the new server and is played there.
TEST_F(StalledSoundServer, AfterARestartTheNextPlayIsPlayedOnTheNewServer)
{
    PulsePlaybackOutput output;
    ASSERT_TRUE(output.start(kRate, endless(), {}));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return output.playedFrames() >= kRate / 2; }));
    ASSERT_TRUE(m_server->restart(false));
    EXPECT_FALSE(m_server->has("kit_sink"));
    EXPECT_EQ(m_server->defaultSink(), "plain_sink");
    ASSERT_TRUE(m_server->load("kit_sink"));
    ASSERT_TRUE(m_server->load("kit_source"));
    ASSERT_TRUE(m_server->setDefaults("kit_sink", "kit_source"));

    ASSERT_TRUE(output.start(kRate, endless(), {}));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return output.playedFrames() >= kRate / 2; }))
        << "played on the new server";
    EXPECT_NE(m_server->pactlOutput("list short sink-inputs"), "") << "the stream is the new server's";
    output.release();
}

} // namespace
