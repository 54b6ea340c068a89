// The detail's play and pause buttons with a sound server that is alive but answers
// nothing: a private PulseAudio stopped with SIGSTOP, its null sink recorded through its
// monitor once it goes on again. The window keeps answering, the place shown stays where
// the sound was, and play works again once the server goes on.
#include "DetailTestSupport.h"

#include "device/AudioAnalysis.h"
#include "device/HeardRecording.h"
#include "device/PlayerListener.h"
#include "device/audio/EPAudioPlayer.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "support/TimeScale.h"

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = HeardRecording::kRate;
constexpr double kLength = 4.0;

using testsupport::heldAtMost;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Whether the main thread keeps answering: a timer on it, and the longest it went
// without firing.
class MainThreadWatch {
public:
    MainThreadWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            ++m_fired;
        });
    }

    // Starts watching afresh.
    void start()
    {
        m_last = Clock::now();
        m_longest = {};
        m_fired = 0;
        m_timer.start();
    }
    // The longest gap, up to now.
    Clock::duration longestGap() const { return std::max(m_longest, Clock::now() - m_last); }
    int fired() const { return m_fired; }

private:
    QTimer m_timer;
    Clock::time_point m_last = Clock::now();
    Clock::duration m_longest{};
    int m_fired = 0;
};

class DetailStalledSoundServer : public detailtest::DetailTest {
protected:
    void SetUp() override
    {
        DetailTest::SetUp();
        m_listener = std::make_unique<PlayerListener>(PlayerListener::DeviceBuffer::heldShort);
        if (!m_listener->unavailable().empty())
            GTEST_SKIP() << m_listener->unavailable();
        ASSERT_TRUE(m_listener->recording());
        m_noise = audiotest::speechBandNoise(kLength, 13, kRate);
        const auto record = addMedia(m_id, "会议", kLength);
        std::vector<uint8_t> pcm(m_noise.size() * 2);
        std::memcpy(pcm.data(), m_noise.data(), pcm.size());
        detailtest::writeWave(record->absoluteOtherAudioPath(), pcm);
    }

    void TearDown() override
    {
        // Whatever became of the test, the server goes on before anything else ends.
        if (m_listener && m_listener->unavailable().empty())
            m_listener->server().continueProcess();
        m_detail.reset();
        m_listener.reset();
        DetailTest::TearDown();
    }

    KitRecordDetailViewController& openDetail()
    {
        m_detail = std::make_unique<KitRecordDetailViewController>();
        m_detail->resize(700, 600);
        m_detail->show();
        m_detail->showRecord(m_id);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return !m_detail->isLoading(); }));
        return *m_detail;
    }

    // Presses the play/pause button; how long the press held the main thread.
    Clock::duration press()
    {
        const auto before = Clock::now();
        QTest::mouseClick(m_detail->playbackButton(), Qt::LeftButton);
        return Clock::now() - before;
    }

    // What the detail shows agrees with the player's place.
    void expectShown(double place)
    {
        EPAudioPlayer& player = m_detail->player();
        EXPECT_DOUBLE_EQ(player.heardTime(), player.curTime()) << "what the desktop's players read";
        EXPECT_NEAR(m_detail->waveView()->progress(), place / kLength, 1e-4) << "the playhead";
        EXPECT_EQ(m_detail->playerCurTimeLabel()->text(), QString::asprintf("00:%02d", int(place))) << "the time";
    }

    // Whether the sound reached the sink's monitor from somewhere after `from` (s) on.
    bool heardBeyond(double from)
    {
        if (!m_listener->recorder().catchUp())
            return false;
        m_listener->recorder().finish();
        const auto& recording = m_listener->recorder().samples();
        const auto blocks = audiotest::locateBlocks(recording, m_noise, size_t(HeardRecording::kBlock));
        int64_t furthest = -1;
        for (const auto& block : blocks) {
            if (block)
                furthest = std::max(furthest, *block);
        }
        return double(furthest) / kRate > from;
    }

    SoundDeviceServer& server() { return m_listener->server(); }

    // The detail as the user sees it, when SK_SCREENSHOT_DIR names a folder.
    void shoot(const char* name)
    {
        if (const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR"); !folder.isEmpty())
            m_detail->grab().save(QString::fromLocal8Bit(folder) + u'/' + QLatin1String(name) + QStringLiteral(".png"));
    }

    const std::string m_id = "1765600299400";
    std::vector<int16_t> m_noise;
    std::unique_ptr<PlayerListener> m_listener;
    std::unique_ptr<KitRecordDetailViewController> m_detail;
};

// Before the first play: the connection that does not come fails as a missing server
// does, within a second or so, and the next play once the server goes on connects anew.
TEST_F(DetailStalledSoundServer, APlayWhileTheServerIsStoppedFailsAtOnceAndTheNextOnePlaysOnceItGoesOn)
{
    KitRecordDetailViewController& detail = openDetail();
    ASSERT_TRUE(server().stopProcess());

    MainThreadWatch watch;
    watch.start();
    const auto held = press();
    EPAudioPlayer& player = detail.player();
    // The player reads its files in the background and plays once they are read.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::noDuration; }, 10s))
        << "the play fails as without a server";
    testsupport::processEventsFor(100ms);
    const auto longest = watch.longestGap();
    EXPECT_LE(milliseconds(held), milliseconds(heldAtMost(1000ms)));
    EXPECT_LE(milliseconds(longest), milliseconds(heldAtMost(1000ms))) << "the main thread was held";
    EXPECT_GT(watch.fired(), 5);
    EXPECT_TRUE(logContains("no sound server to play on")) << "the same error as without a server";
    EXPECT_FALSE(detail.playbackButton()->isChecked());
    EXPECT_DOUBLE_EQ(player.curTime(), 0.0);
    expectShown(0.0);
    shoot("detail-play-server-stopped");

    ASSERT_TRUE(server().continueProcess());
    testsupport::processEventsFor(200ms);
    press();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.state() == EPAudioPlayer::playing; }));
    EXPECT_TRUE(detail.playbackButton()->isChecked());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() >= 1.0; }, 10s));
    press();
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    EXPECT_TRUE(heardBeyond(0.8)) << "the record is heard once the server goes on";
}

// While playing, the server stops; then pause, play and pause are pressed: each answers
// within a fraction of a second, the place shown is where the sound was by the player's
// own clock, and once the server goes on, play is heard again.
TEST_F(DetailStalledSoundServer, PausingWhileTheServerIsStoppedAnswersAtOnceAndPlayGoesOnOnceItGoesOn)
{
    KitRecordDetailViewController& detail = openDetail();
    press();
    EPAudioPlayer& player = detail.player();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() >= 0.8; }, 10s));
    const double beforeStop = player.heardTime();
    const auto stoppedAt = Clock::now();
    ASSERT_TRUE(server().stopProcess());
    testsupport::processEventsFor(300ms);

    MainThreadWatch watch;
    watch.start();
    const auto pauseHeld = press();
    const auto pausedAt = Clock::now();
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    EXPECT_FALSE(detail.playbackButton()->isChecked());
    const double shown = player.curTime();
    // Nothing was heard after the server stopped; the player's clock may have gone on
    // until the pause, but never past what it had handed to the server.
    const double since = std::chrono::duration<double>(pausedAt - stoppedAt).count();
    EXPECT_GE(shown, beforeStop - 0.05);
    EXPECT_LE(shown, std::min(beforeStop + since, kLength) + 0.05);
    expectShown(shown);
    testsupport::processEventsFor(500ms);
    EXPECT_DOUBLE_EQ(player.curTime(), shown) << "still there while paused";
    expectShown(shown);
    shoot("detail-paused-server-stopped");

    // Play and pause once more while it is still stopped.
    const auto playHeld = press();
    EXPECT_EQ(player.state(), EPAudioPlayer::playing);
    testsupport::processEventsFor(300ms);
    const auto secondPauseHeld = press();
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    const double shownAgain = player.curTime();
    EXPECT_GE(shownAgain, shown) << "never back";
    EXPECT_LE(shownAgain, std::min(shown + 0.3, kLength) + 0.05) << "nothing was heard meanwhile";
    expectShown(shownAgain);
    testsupport::processEventsFor(100ms);
    const auto longest = watch.longestGap();

    for (const auto& [what, held] : {std::pair{"pause", pauseHeld}, std::pair{"play", playHeld},
                                     std::pair{"second pause", secondPauseHeld}})
        EXPECT_LE(milliseconds(held), milliseconds(heldAtMost(200ms))) << what;
    EXPECT_LE(milliseconds(longest), milliseconds(heldAtMost(200ms))) << "the main thread was held";
    EXPECT_GT(watch.fired(), 20);

    ASSERT_TRUE(server().continueProcess());
    testsupport::processEventsFor(300ms);
    press();
    ASSERT_EQ(player.state(), EPAudioPlayer::playing);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return player.heardTime() >= shownAgain + 0.8; }, 10s));
    press();
    ASSERT_EQ(player.state(), EPAudioPlayer::paused);
    EXPECT_TRUE(heardBeyond(shownAgain + 0.6)) << "play is heard again once the server goes on";
}

} // namespace
