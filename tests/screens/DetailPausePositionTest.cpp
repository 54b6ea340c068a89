// Where the detail says playback stands after the pause button and after a tap on the
// waveform while paused: the time, the playhead, the highlighted paragraph, the player's
// curTime and what the desktop's media controls read (the heard position) all agree.
#include "DetailTestSupport.h"

#include "device/AudioAnalysis.h"
#include "device/FakePlaybackRig.h"
#include "device/HeardRecording.h"
#include "device/PlayerListener.h"
#include "device/audio/EPAudioPlayer.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/waveform/KitWaveView.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// The index of the one highlighted paragraph, -1 for none or several.
int highlighted(const KitRecordDetailViewController& detail)
{
    int found = -1;
    for (size_t i = 0; i < detail.dataSource().size(); ++i) {
        if (detail.dataSource()[i]->isSelected) {
            if (found >= 0)
                return -1;
            found = int(i);
        }
    }
    return found;
}

class DetailPausePosition : public detailtest::DetailTest {
protected:
    void SetUp() override
    {
        DetailTest::SetUp();
        KitRecordDetailViewController::playerBackendForTesting() = [this] { return rig.backend(); };
    }
    void TearDown() override
    {
        KitRecordDetailViewController::playerBackendForTesting() = nullptr;
        DetailTest::TearDown();
    }

    FakePlaybackRig rig;
};

TEST_F(DetailPausePosition, PauseAndATapWhilePausedShowWhereTheSoundIsAtOnce)
{
    const std::string id = "1765600299200";
    addMedia(id, "会议", 4.0);
    addSentences(id, {{"p1", "第一段。", 0, 1, 0, 1050, "", "", ""},
                      {"p2", "第二段。", 1, 1, 1050, 2500, "", "", ""},
                      {"p3", "第三段。", 2, 1, 2500, 4000, "", "", ""}});
    KitRecordDetailViewController detail;
    detail.resize(700, 600);
    detail.show();
    detail.showRecord(id);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail.isLoading(); }));
    ASSERT_EQ(detail.dataSource().size(), 3u);

    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    EPAudioPlayer& player = detail.player();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::playing; }));
    // The last tick says 1.0 s, in the first paragraph; the sound goes on to 1.13 s.
    rig.advance(1130);
    EXPECT_NEAR(detail.waveView()->progress(), 1.0 / 4.0, 0.003);
    EXPECT_EQ(highlighted(detail), 0);

    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    EXPECT_FALSE(detail.playbackButton()->isChecked());
    EXPECT_NEAR(player.curTime(), 1.13, 0.011) << "where the sound stopped";
    EXPECT_DOUBLE_EQ(player.heardTime(), player.curTime()) << "the desktop's players read the same";
    EXPECT_NEAR(detail.waveView()->progress(), player.curTime() / 4.0, 1e-4);
    EXPECT_EQ(detail.playerCurTimeLabel()->text(), "00:01");
    EXPECT_EQ(highlighted(detail), 1) << "the paragraph the sound stopped in";
    rig.advance(2000);
    EXPECT_NEAR(player.curTime(), 1.13, 0.011) << "still there while paused";
    EXPECT_DOUBLE_EQ(player.heardTime(), player.curTime());

    // A tap at four fifths while paused: the screen moves with the sound, at once.
    KitWaveView* wave = detail.waveView();
    const int x = wave->width() * 4 / 5;
    QTest::mouseClick(wave, Qt::LeftButton, {}, QPoint(x, wave->height() / 2));
    const double tapped = 4.0 * x / wave->width();
    ASSERT_GT(tapped, 3.0);
    EXPECT_EQ(player.state(), EPAudioPlayer::playing);
    EXPECT_NEAR(player.curTime(), tapped, 0.001);
    EXPECT_DOUBLE_EQ(player.heardTime(), player.curTime());
    EXPECT_NEAR(detail.waveView()->progress(), tapped / 4.0, 1e-4);
    EXPECT_EQ(detail.playerCurTimeLabel()->text(), "00:03");
    EXPECT_EQ(highlighted(detail), 2);
}

// The same on the sound server, judged by the sink's monitor: a press comes between two
// ticks, and what the detail shows at it is where the sound stopped.
class DetailPauseHeard : public detailtest::DetailTest {};

TEST_F(DetailPauseHeard, ThePauseButtonShowsWhereTheSoundStopped)
{
    PlayerListener listener(PlayerListener::DeviceBuffer::heldShort);
    if (!listener.unavailable().empty())
        GTEST_SKIP() << listener.unavailable();
    ASSERT_TRUE(listener.recording());
    constexpr int kRate = HeardRecording::kRate;
    const std::string id = "1765600299300";
    const auto record = addMedia(id, "会议", 4.0);
    const auto noise = audiotest::speechBandNoise(4.0, 11, kRate);
    std::vector<uint8_t> pcm(noise.size() * 2);
    std::memcpy(pcm.data(), noise.data(), pcm.size());
    detailtest::writeWave(record->absoluteOtherAudioPath(), pcm);
    const double starts[] = {0.0, 1.05, 2.5};
    addSentences(id, {{"p1", "第一段。", 0, 1, 0, 1050, "", "", ""},
                      {"p2", "第二段。", 1, 1, 1050, 2500, "", "", ""},
                      {"p3", "第三段。", 2, 1, 2500, 4000, "", "", ""}});
    KitRecordDetailViewController detail;
    detail.resize(700, 600);
    detail.show();
    detail.showRecord(id);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail.isLoading(); }));

    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    EPAudioPlayer& player = detail.player();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::playing; }));
    testsupport::processEventsFor(1330ms);
    QTest::mouseClick(detail.playbackButton(), Qt::LeftButton);
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    const double shown = player.curTime();
    const QString label = detail.playerCurTimeLabel()->text();
    const double playhead = detail.waveView()->progress();
    const int paragraph = highlighted(detail);
    ASSERT_TRUE(listener.recorder().catchUp());
    listener.recorder().finish();

    const auto& recording = listener.recorder().samples();
    const HeardRecording heard(recording);
    const auto pieces = heard.pieces(audiotest::locateBlocks(recording, noise, size_t(HeardRecording::kBlock)));
    ASSERT_EQ(pieces.size(), 1u);
    const double stopped = double(pieces[0].endOffset) / kRate;
    EXPECT_NEAR(shown, stopped, 0.05) << "the sound stopped at " << stopped << " s";
    EXPECT_NEAR(playhead, shown / 4.0, 1e-4);
    EXPECT_EQ(label, QString::asprintf("00:%02d", int(shown)));
    // The paragraph the sound stopped in, unless it stopped right at a boundary.
    const auto inside = std::count_if(std::begin(starts), std::end(starts), [&](double s) { return s <= stopped; });
    const bool atABoundary = std::any_of(std::begin(starts) + 1, std::end(starts),
                                         [&](double s) { return std::abs(s - stopped) < 0.05; });
    if (!atABoundary) {
        EXPECT_EQ(paragraph, int(inside) - 1);
    }
}

} // namespace
