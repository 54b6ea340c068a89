// A tap on the record's waveform, judged by what a private sound server's sink plays.
#include "DetailTestSupport.h"

#include "device/AudioAnalysis.h"
#include "device/HeardRecording.h"
#include "device/PlayerListener.h"
#include "device/audio/EPAudioPlayer.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "support/TimeScale.h"

#include <QTest>
#include <QToolButton>

#include <cstring>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = HeardRecording::kRate;

double seconds(int64_t samples)
{
    return double(samples) / kRate;
}

class WaveformTapHeard : public detailtest::DetailTest {};

// On a device left at its own buffer length, as when nothing else plays: a stream that
// is new to the sound server would be heard only after what the device already holds.
TEST_F(WaveformTapHeard, ATapWhilePausedIsHeardAtOnceFromThePlaceTapped)
{
    PlayerListener listener(PlayerListener::DeviceBuffer::ownLength);
    if (!listener.unavailable().empty())
        GTEST_SKIP() << listener.unavailable();
    ASSERT_TRUE(listener.recording());
    const std::string id = "1765600299000";
    const auto record = addMedia(id, "会议", 4.0);
    const auto noise = audiotest::speechBandNoise(4.0, 7, kRate);
    std::vector<uint8_t> pcm(noise.size() * 2);
    std::memcpy(pcm.data(), noise.data(), pcm.size());
    detailtest::writeWave(record->absoluteOtherAudioPath(), pcm);

    KitRecordDetailViewController detail;
    detail.resize(700, 600);
    detail.show();
    detail.showRecord(id);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail.isLoading(); }));

    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    EPAudioPlayer& player = detail.player();
    // The very first play of a device left idle may wait for what the device holds.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() >= 0.3; }, 10s));
    const double pausedPosition = player.heardTime();
    const auto pausedAt = Clock::now();
    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    testsupport::processEventsUntil([] { return false; }, 300ms);

    KitWaveView* wave = detail.waveView();
    const QPoint at(wave->width() * 3 / 4, wave->height() / 2);
    QTest::mouseClick(wave, Qt::LeftButton, {}, at);
    const auto tappedAt = Clock::now();
    EXPECT_TRUE(detail.playbackButton()->isChecked()) << "playing at once";
    const double from = 4.0 * at.x() / wave->width();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() >= from + 0.4; }, 10s));
    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    ASSERT_TRUE(listener.recorder().catchUp());
    listener.recorder().finish();

    const auto& recording = listener.recorder().samples();
    const HeardRecording heard(recording);
    const auto pieces = heard.pieces(audiotest::locateBlocks(recording, noise, size_t(HeardRecording::kBlock)));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_NEAR(seconds(pieces[0].endOffset), pausedPosition, 0.05) << "paused where the player says";
    EXPECT_NEAR(seconds(pieces[1].startOffset), from, 0.1) << "heard from the place tapped";
    // Silent from the pause no longer than until the tap, and 0.3 s.
    const double waited = std::chrono::duration<double>(tappedAt - pausedAt).count();
    EXPECT_LE(seconds(pieces[1].silenceBefore) - waited, 0.3 * testsupport::timeScale());
}

} // namespace
