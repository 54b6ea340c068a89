// Where the detail says playback stands after the pause button and after a tap on the
// waveform while paused: the time, the playhead, the highlighted paragraph, the player's
// curTime and what the desktop's media controls read (the heard position) all agree.
#include "DetailTestSupport.h"

#include "device/FakePlaybackRig.h"
#include "device/audio/EPAudioPlayer.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/waveform/KitWaveView.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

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

    // The index of the one highlighted paragraph, -1 for none or several.
    static int highlighted(const KitRecordDetailViewController& detail)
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

} // namespace
