#include "DetailTestSupport.h"

#include "foundation/audio/EPWAVEHelper.h"
#include "screens/waveform/EPAudioVolumeWaveView.h"
#include "screens/waveform/KitOnlyRecordView.h"
#include "screens/waveform/KitWaveView.h"

#include <QScreen>
#include <QTest>

#include <filesystem>

namespace {

std::vector<uint8_t> samples(const std::vector<int16_t>& values)
{
    std::vector<uint8_t> pcm;
    for (int16_t v : values) {
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return pcm;
}

// The half heights of the bars of a path of vertical strokes, left to right.
std::vector<double> halfHeights(const QPainterPath& path)
{
    std::vector<double> heights;
    for (int i = 0; i + 1 < path.elementCount(); i += 2)
        heights.push_back(std::abs(path.elementAt(i).y - path.elementAt(i + 1).y) / 2);
    return heights;
}

} // namespace

TEST(KitWaveView, LevelsOfAKnownFileAndTheirBars)
{
    testsupport::TemporaryDirectory dir;
    // Width 12 asks for 4 slices; the slice length comes from the whole file (60 bytes
    // with the header): 14 bytes, so the 8 samples after the header make 7 + 1. Negative
    // samples never count; a full-scale sample is 32767/32768.
    const std::string path = dir.path() + "/a.wav";
    detailtest::writeWave(path, samples({0, 0, 16384, -32768, 32767, 100, -5, -6}));
    const auto levels = KitWaveView::getVolumesWithFile(path, 12);
    ASSERT_TRUE(levels.has_value());
    ASSERT_EQ(levels->size(), 2u);
    EXPECT_NEAR((*levels)[0], 32767.0 / 32768.0, 1e-6);
    EXPECT_FLOAT_EQ((*levels)[1], 0.0f);

    KitWaveView view(QRect(0, 0, 382, 36));
    view.imageWithPoints({0.0f, 0.5f, 1.0f, 0.25f});
    EXPECT_EQ(view.barCount(), 4);
    const auto heights = halfHeights(view.barsPath());
    ASSERT_EQ(heights.size(), 4u);
    EXPECT_DOUBLE_EQ(heights[0], 0.5);   // silence still shows a dot
    EXPECT_DOUBLE_EQ(heights[1], 9.0);   // 0.5 × 18
    EXPECT_NEAR(heights[2], 14.4, 1e-9); // clamped at 0.8 × 18
    EXPECT_DOUBLE_EQ(view.barsPath().elementAt(6).x, 9.0);

    // A missing file gives none, a header-only file no bars.
    EXPECT_FALSE(KitWaveView::getVolumesWithFile(dir.path() + "/missing.wav", 382).has_value());
    detailtest::writeWave(dir.path() + "/empty.wav", {});
    EXPECT_TRUE(KitWaveView::getVolumesWithFile(dir.path() + "/empty.wav", 382)->empty());
}

TEST(KitWaveView, TwoChannelsMergeAndTheBackgroundLoadDraws)
{
    std::vector<float> mic(100, 0.25f), far(120, 0.5f);
    mic[3] = 0.9f;
    const auto merged = KitWaveView::compositArray(mic, far);
    ASSERT_EQ(merged.size(), 120u);
    EXPECT_FLOAT_EQ(merged[3], 0.9f);
    EXPECT_FLOAT_EQ(merged[0], 0.5f);
    EXPECT_FLOAT_EQ(merged[119], 0.5f);

    testsupport::TemporaryDirectory dir;
    detailtest::writeWave(dir.path() + "/mic.wav", detailtest::steppedTone(3.0, 300));
    detailtest::writeWave(dir.path() + "/far.wav", detailtest::steppedTone(4.0, 500));
    KitWaveView view(QRect(108, 6, 382, 36));
    view.setAudioPath(dir.path() + "/far.wav", dir.path() + "/mic.wav");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return view.loadsFinished() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(view.barCount(), 127);
    // The tone steps up in four parts: the last bars are taller than the first.
    const auto heights = halfHeights(view.barsPath());
    EXPECT_GT(heights.back(), heights.front() * 2);

    // Of two loads in flight the later request wins, whichever finishes last.
    view.setAudioPath(dir.path() + "/mic.wav");
    view.setAudioPath(dir.path() + "/missing.wav");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return view.loadsFinished() == 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(view.barCount(), 0);
}

TEST(KitWaveView, Mp3PathReadsTheWaveBesideItByExtensionOnly)
{
    testsupport::TemporaryDirectory dir;
    const std::string folder = dir.path() + "/mp3s";
    std::filesystem::create_directories(folder);
    const std::string wav = folder + "/123.wav";
    detailtest::writeWave(wav, detailtest::steppedTone(1.0, 440));
    const std::string mp3 = EPWAVEHelper::transformWavToMp3(wav);
    ASSERT_FALSE(mp3.empty());
    std::filesystem::remove(wav);
    const auto levels = KitWaveView::getVolumesWithFile(mp3, 382);
    ASSERT_TRUE(levels.has_value());
    EXPECT_GT(levels->size(), 100u);
    EXPECT_TRUE(std::filesystem::exists(wav));
    // The folder's "mp3" stays: a path with it replaced everywhere does not exist.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/wavs"));
}

TEST(KitWaveView, ProgressPlayheadAndTap)
{
    KitWaveView view(QRect(0, 0, 382, 36));
    view.setProgress(0.5);
    EXPECT_DOUBLE_EQ(view.maskRect().width(), 191.0);
    EXPECT_EQ(view.lineView()->geometry(), QRect(191, -4, 2, 44));
    EXPECT_TRUE(view.lineView()->isHidden());
    view.setPlaying(true);
    EXPECT_FALSE(view.lineView()->isHidden());
}

TEST(LiveVolumeViews, KeepHalfTheWidthNewestAtTheCentre)
{
    EPAudioVolumeWaveView strip(QRect(0, 0, 680, 36));
    KitOnlyRecordView large(QRect(0, 0, 680, 188));
    for (int i = 0; i < 400; ++i) {
        strip.updateVolumes({0.5f});
        large.updateVolumes({1.0f});
    }
    EXPECT_EQ(strip.pointsArray().size(), 171u);
    EXPECT_EQ(large.pointsArray().size(), 58u);
    // Newest first in the path, at the centre line.
    EXPECT_DOUBLE_EQ(strip.wavePath().elementAt(0).x, 340.0);
    EXPECT_DOUBLE_EQ(strip.wavePath().elementAt(2).x, 338.0);
    EXPECT_NEAR(halfHeights(large.wavePath()).front(), 0.8 * 94, 1e-9);
    // Idle dots: i < 680/4 at pitch 2 for the strip, i < 680/6 at pitch 6 for the large view.
    EXPECT_EQ(strip.rightDots().elementCount(), 170 * 2);
    EXPECT_EQ(large.rightDots().elementCount(), 114 * 2);
    EXPECT_TRUE(large.leftDots().isEmpty());
}

// On the light window the screens use, a loud bar must stand out from the strip's ground
// (grey on a black veil could hardly be seen); on a dark window the veil is dark.
TEST(LiveVolumeViews, BarsStandOutFromTheGround)
{
    const auto contrast = [](QColor a, QColor b) { return std::abs(qGray(a.rgb()) - qGray(b.rgb())); };
    for (const bool lightWindow : {true, false}) {
        SCOPED_TRACE(lightWindow ? "light window" : "dark window");
        QWidget holder;
        QPalette colors = holder.palette();
        colors.setColor(QPalette::Window, lightWindow ? QColor(0xF2, 0xF3, 0xF5) : QColor(0x20, 0x20, 0x24));
        holder.setPalette(colors);
        holder.setAutoFillBackground(true);
        holder.resize(688, 46);
        auto* strip = new EPAudioVolumeWaveView(QRect(4, 5, 680, 36), &holder);
        for (int i = 0; i < 100; ++i)
            strip->updateVolumes({0.8f});
        const QImage image = holder.grab().toImage();
        const QPoint origin = strip->pos();
        const QColor ground = image.pixelColor(origin + QPoint(100, 3));
        const QColor bar = image.pixelColor(origin + QPoint(338, 18)); // a bar left of the centre line
        EXPECT_EQ(qGray(ground.rgb()) >= 128, lightWindow);
        if (lightWindow) { // the bar colour is a dark grey, made for a light ground
            EXPECT_GE(contrast(bar, ground), 100) << bar.name().toStdString() << " on " << ground.name().toStdString();
        }
    }
}

// A strip moves its earlier picture along as levels come and draws only the new bars: after
// any run of batches it must look exactly as one drawn from scratch with the same levels.
TEST(LiveVolumeViews, AMovingStripLooksAsOneDrawnAfresh)
{
    const auto picture = [](LiveVolumeView& view) { return view.grab().toImage(); };
    const auto level = [](int i) { return float((i * 37) % 101) / 100.0f; };
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "only-record view" : "strip");
        const auto make = [large]() -> std::unique_ptr<LiveVolumeView> {
            if (large)
                return std::make_unique<KitOnlyRecordView>(QRect(0, 0, 680, 188));
            return std::make_unique<EPAudioVolumeWaveView>(QRect(0, 0, 680, 36));
        };
        auto moving = make();
        std::vector<float> all;
        int next = 0;
        for (int step = 1; step <= 420; ++step) {
            // Batches of one to three levels, and now and then more than the strip holds.
            const int count = step % 97 == 0 ? 400 : 1 + step % 3;
            std::vector<float> batch;
            for (int i = 0; i < count; ++i)
                batch.push_back(level(next++));
            all.insert(all.end(), batch.begin(), batch.end());
            moving->updateVolumes(batch);
            const QImage shown = picture(*moving);
            if (step % 29 != 0 && step % 97 != 0)
                continue;
            auto fresh = make();
            fresh->updateVolumes(all);
            ASSERT_EQ(shown, picture(*fresh)) << "after " << step << " batches";
        }
    }
}

// Only the bars' half is repainted as levels come; what the window shows must still be the
// whole strip as drawn afresh.
TEST(LiveVolumeViews, TheWindowShowsTheWholeStripAsLevelsCome)
{
    QWidget holder;
    holder.resize(688, 240);
    auto* strip = new EPAudioVolumeWaveView(QRect(4, 5, 680, 36), &holder);
    auto* large = new KitOnlyRecordView(QRect(4, 45, 680, 188), &holder);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    for (int i = 0; i < 200; ++i) {
        strip->updateVolumes({float((i * 37) % 101) / 100.0f});
        large->updateVolumes({float((i * 53) % 101) / 100.0f});
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents();
    const QImage shown = holder.screen()->grabWindow(holder.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = holder.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, drawn);
}
