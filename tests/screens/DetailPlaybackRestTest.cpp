// After a record has played through the detail's play button, the sound device and the
// process rest: a private sound server's null sink, with no module on it that would
// suspend the sink for us.
#include "DetailTestSupport.h"

#include "device/AudioAnalysis.h"
#include "device/HeardRecording.h"
#include "device/PlayerListener.h"
#include "device/audio/EPAudioPlayer.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "support/ThreadWakeups.h"
#include "support/TimeScale.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = HeardRecording::kRate;
constexpr int kWatchedMs = 3000;

double seconds(int64_t samples)
{
    return double(samples) / kRate;
}

// This process's playback streams on the server, each with whether it is corked.
std::vector<bool> ourStreamsCorked(const SoundDeviceServer& server)
{
    std::vector<bool> corked;
    std::istringstream lines(server.pactlOutput("list sink-inputs"));
    const std::string ours = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    // The stream's corked state, once its "Corked:" line has been read.
    enum class Corked { unknown, no, yes } current = Corked::unknown;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Sink Input #", 0) == 0)
            current = Corked::unknown;
        else if (line.find("Corked: ") != std::string::npos)
            current = line.find("Corked: yes") != std::string::npos ? Corked::yes : Corked::no;
        else if (line.find(ours) != std::string::npos && current != Corked::unknown)
            corked.push_back(current == Corked::yes);
    }
    return corked;
}

bool noUncorkedStreamOfOurs(const SoundDeviceServer& server)
{
    const auto streams = ourStreamsCorked(server);
    return std::all_of(streams.begin(), streams.end(), [](bool corked) { return corked; });
}

class DetailPlaybackRest : public detailtest::DetailTest {
protected:
    void SetUp() override
    {
        DetailTest::SetUp();
        m_listener = std::make_unique<PlayerListener>(PlayerListener::DeviceBuffer::heldShort);
        if (!m_listener->unavailable().empty())
            GTEST_SKIP() << m_listener->unavailable();
        ASSERT_TRUE(m_listener->recording());
    }
    void TearDown() override
    {
        m_listener.reset();
        DetailTest::TearDown();
    }

    // Every thread of the process, watched for a few seconds: at most once a second, and
    // room for the main thread's own wake-up at the end and what a busy machine adds.
    static void expectTheProcessSleeps(const char* when)
    {
        const auto before = ThreadWakeups::now();
        QEventLoop loop;
        QTimer::singleShot(kWatchedMs, &loop, &QEventLoop::quit);
        loop.exec();
        const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
        EXPECT_LE(ThreadWakeups::total(woke), kWatchedMs / 1000 + 2)
            << when << ", threads ran in " << kWatchedMs << " ms:\n"
            << ThreadWakeups::report(woke);
    }

    std::unique_ptr<PlayerListener> m_listener;
};

TEST_F(DetailPlaybackRest, AfterTheEndAndAfterAPauseNoStreamRunsAndTheProcessSleeps)
{
    const std::string id = "1765600299100";
    const auto record = addMedia(id, "会议", 1.5);
    const auto noise = audiotest::speechBandNoise(1.5, 9, kRate);
    std::vector<uint8_t> pcm(noise.size() * 2);
    std::memcpy(pcm.data(), noise.data(), pcm.size());
    detailtest::writeWave(record->absoluteOtherAudioPath(), pcm);

    KitRecordDetailViewController detail;
    detail.resize(700, 600);
    detail.show();
    detail.showRecord(id);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail.isLoading(); }));
    const SoundDeviceServer& server = m_listener->server();
    SinkRecorder& recorder = m_listener->recorder();
    QToolButton* play = detail.playbackButton();

    // Played to its end: the stream is held once its last sound has been heard.
    QTest::mouseClick(play, Qt::LeftButton);
    EPAudioPlayer& player = detail.player();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::playing; }));
    EXPECT_FALSE(ourStreamsCorked(server).empty()) << "it plays on the private server";
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; }, 10s));
    EXPECT_FALSE(play->isChecked());
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return noUncorkedStreamOfOurs(server); }, 3s))
        << server.pactlOutput("list sink-inputs");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() == 0.0; }, 5s));

    // Played again from the rested stream: heard within 0.3 s of the press, from the start.
    ASSERT_TRUE(recorder.catchUp());
    const size_t from = recorder.samples().size();
    const auto pressed = Clock::now();
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() >= 0.5; }, 10s));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(player.state(), EPAudioPlayer::paused);
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return noUncorkedStreamOfOurs(server); }, 3s))
        << "a pause holds the stream at once";
    ASSERT_TRUE(recorder.catchUp());
    const std::vector<int16_t> again(recorder.samples().begin() + long(from), recorder.samples().end());
    const HeardRecording heard(again);
    const auto pieces = heard.pieces(audiotest::locateBlocks(again, noise, size_t(HeardRecording::kBlock)));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_NEAR(seconds(pieces[0].startOffset), 0.0, 0.05);
    const int64_t pressedIndex = recorder.indexAt(pressed) - int64_t(from);
    EXPECT_LE(seconds(pieces[0].beginIndex - pressedIndex), 0.3 * testsupport::timeScale())
        << "heard " << seconds(pieces[0].beginIndex - pressedIndex) << " s after the press";
    // The recorder's own stream would wake the main thread a hundred times a second.
    recorder.finish();

    // Paused for good: nothing of the player wakes the process.
    expectTheProcessSleeps("paused");
    EXPECT_TRUE(noUncorkedStreamOfOurs(server));

    // Played on to the end: the same once the end has been heard.
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::playing; }));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::paused; }, 10s));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return noUncorkedStreamOfOurs(server); }, 3s));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() == 0.0; }, 5s));
    expectTheProcessSleeps("after the end");
}

} // namespace
