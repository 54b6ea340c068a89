/*
 * Draws a stored record's waveform and reports clicks on it. setAudioPath reads peak levels on a
 * background queue through getVolumesWithFile. When there are two channel files, compositArray
 * merges them. The levels come back on the main queue to imageWithPoints, which builds one path of
 * vertical bars for paintEvent. setProgress sets the played width that paintEvent strokes again in
 * a second colour, and setPlaying shows the playhead at that edge. A generation counter and a weak
 * pointer to m_alive stop a finished load from touching a destroyed view or replacing a newer
 * load.
 */
#include "screens/waveform/KitWaveView.h"

#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {
// The horizontal distance between bars, and also the points of width per level slice, so a
// 600-point view asks for 200 levels.
constexpr double kBarPitch = 3.0;
constexpr double kCentreY = 18.0;
// Levels above 0.8 are drawn as 0.8, so a bar reaches at most 0.8 × 18 = 14.4 points either side
// of the centre, while silence still shows a 1-point bar.
constexpr double kMaxLevel = 0.8;
constexpr double kMinHalfHeight = 0.5;

bool darkAppearance(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// "x.mp3" reads "x.wav": only the extension changes, never an "mp3" elsewhere in the path.
std::string wavePathFor(const std::string& path)
{
    const std::string extension = "mp3";
    // The comparison is case-sensitive, so "x.MP3" comes back unchanged and is read as it is.
    if (path.size() < extension.size() || path.compare(path.size() - extension.size(), extension.size(), extension) != 0)
        return path;
    return path.substr(0, path.size() - extension.size()) + "wav";
}
} // namespace

KitWaveView::KitWaveView(const QRect& frame, QWidget* parent)
    : QWidget(parent)
{
    setGeometry(frame);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_lineView = new QWidget(this);
    // This frame overhangs the view by 4 points above and below, and setProgress moves it to the
    // played edge.
    m_lineView->setGeometry(0, -4, 2, frame.height() + 8);
    m_lineView->setAutoFillBackground(false);
    m_lineView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The playhead is painted by the view itself; this child carries its frame and
    // visibility for whoever lays something out against it.
    m_lineView->hide();
}

KitWaveView::~KitWaveView() = default;

void KitWaveView::setAudioPath(const std::string& path, const std::string& slaveAudioPath)
{
    // The width is taken now on the main thread, and the background read keeps this value even if
    // the view is resized meanwhile.
    const double width = this->width();
    const uint64_t generation = ++m_loadGeneration;
    // m_alive dies with the view, so an expired copy tells the main-queue callback that the view
    // is gone.
    std::weak_ptr<int> alive = m_alive;
    base::GlobalQueue::async([=, this] {
        std::vector<float> levels;
        if (!slaveAudioPath.empty()) {
            const auto main = getVolumesWithFile(path, width);
            const auto slave = getVolumesWithFile(slaveAudioPath, width);
            // A channel file that cannot be opened counts as empty, leaving the other channel's
            // levels alone.
            levels = compositArray(main.value_or(std::vector<float>{}), slave.value_or(std::vector<float>{}));
        } else {
            levels = getVolumesWithFile(path, width).value_or(std::vector<float>{});
        }
        base::MainQueue::async([=, this] {
            if (alive.expired())
                return;
            // This count rises before the generation check, so superseded loads count as finished
            // too.
            ++m_loadsFinished;
            // A later request supersedes this one, whichever read ends first.
            if (generation != m_loadGeneration)
                return;
            imageWithPoints(levels, 1.0);
        });
    });
}

std::optional<std::vector<float>> KitWaveView::getVolumesWithFile(const std::string& path, double targetWidth)
{
    std::string readPath = path;
    const std::string wave = wavePathFor(path);
    if (wave != path) {
        readPath = wave;
        std::error_code error;
        // The MP3 is decoded only when its WAV is missing or holds no more than the 44-byte
        // header.
        if (!std::filesystem::exists(wave, error) || EPWAVEHelper::sizeOfAudioFile(wave) <= 44)
            EPWAVEHelper::decodeMp3File(path);
    }
    std::ifstream file(readPath, std::ios::binary);
    if (!file) {
        LogHelper::logWithLevelFormat(2, "_", __FILE__, __LINE__, __func__, "读取音频文件失败, path: %s",
                                      readPath.c_str());
        return std::nullopt;
    }
    std::vector<float> levels;
    const int64_t slices = static_cast<int64_t>(targetWidth / kBarPitch);
    file.seekg(0, std::ios::end);
    const int64_t length = static_cast<int64_t>(file.tellg());
    if (length <= 44 || slices <= 0)
        return levels;
    // An even slice size keeps each read on whole 16-bit samples. Example: 160044 bytes over 200
    // slices give 800 bytes, read at 44, 844, and so on up to 159244, and the last slice may be
    // short.
    int64_t sliceBytes = length / slices;
    sliceBytes -= sliceBytes % 2;
    if (sliceBytes == 0) {
        KITLOG("计算音量异常 可能是空文件");
        return levels;
    }
    std::vector<int16_t> samples(static_cast<size_t>(sliceBytes / 2));
    for (int64_t position = 44; position < length; position += sliceBytes) {
        // A short read at the end sets eof and fail, and clearing them lets the next seekg work.
        file.clear();
        file.seekg(position);
        file.read(reinterpret_cast<char*>(samples.data()), sliceBytes);
        const auto count = file.gcount() / 2;
        if (count <= 0)
            continue;
        int peak = 0;
        for (std::streamsize i = 0; i < count; ++i) {
            // The file is little-endian, as is every host this builds for.
            peak = std::max(peak, static_cast<int>(samples[static_cast<size_t>(i)]));
        }
        // Dividing by 32768 maps the largest sample, 32767, to just under 1.
        levels.push_back(static_cast<float>(peak) / 32768.0f);
    }
    return levels;
}

std::vector<float> KitWaveView::compositArray(const std::vector<float>& first, const std::vector<float>& second)
{
    // With equal sizes the second array counts as the longer one, and the result is the same.
    // Example: {0.2, 0.5} and {0.4, 0.1, 0.3} give {0.4, 0.5, 0.3}.
    const bool firstLonger = first.size() > second.size();
    const auto& longer = firstLonger ? first : second;
    const auto& shorter = firstLonger ? second : first;
    std::vector<float> result;
    result.reserve(longer.size());
    for (size_t i = 0; i < longer.size(); ++i) {
        if (i < shorter.size())
            result.push_back(longer[i] > shorter[i] ? longer[i] : shorter[i]);
        else
            result.push_back(longer[i]);
    }
    return result;
}

void KitWaveView::imageWithPoints(const std::vector<float>& points, double width)
{
    (void)width;
    QElapsedTimer timer;
    timer.start();
    QPainterPath path;
    for (size_t i = 0; i < points.size(); ++i) {
        // Example: level 0.5 gives a half of 9, so the bar runs from y 27 to y 9; level 1.0 is
        // treated as 0.8, giving a half of 14.4.
        const double level = std::min<double>(points[i], kMaxLevel);
        const double half = std::max(level * kCentreY, kMinHalfHeight);
        const double x = kBarPitch * static_cast<double>(i);
        path.moveTo(x, kCentreY + half);
        path.lineTo(x, kCentreY - half);
    }
    // The new path replaces the bars of any earlier load; the width argument plays no part.
    m_bars = path;
    m_barCount = static_cast<int>(points.size());
    update();
    KITLOG("waveImageWithPoints image time " + std::to_string(static_cast<double>(timer.nsecsElapsed()) / 1e9));
}

void KitWaveView::setProgress(double fraction)
{
    m_progress = fraction;
    // Example: in a 600-point view, fraction 0.25 plays up to x 150.
    const double w = width() * fraction;
    m_mask = QRectF(0, 0, w, height());
    m_lineView->setGeometry(static_cast<int>(w), -4, 2, height() + 8);
    update();
}

void KitWaveView::setPlaying(bool playing)
{
    m_playing = playing;
    m_lineView->setVisible(playing);
    update();
}

void KitWaveView::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The ground is drawn first, then every bar in the unplayed colour, then the played part again
    // on top, clipped to m_mask.
    painter.setBrush(Asset::Greytone_BG().color());
    painter.drawRoundedRect(rect(), 4, 4);
    // Bars are 1 point wide with round caps, as the record's stroke style.
    QPen bottom(Asset::Greytone_NormalD2().color(), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(bottom);
    painter.drawPath(m_bars);
    if (m_mask.width() > 0) {
        painter.save();
        painter.setClipRect(m_mask);
        painter.setPen(QPen(Asset::Greytone_NormalD6().color(), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(m_bars);
        painter.restore();
    }
    // The playhead is a 2-point rounded bar at the played edge, with fill and border chosen by
    // darkAppearance.
    if (m_playing) {
        const bool dark = darkAppearance(this);
        const QColor fill = dark ? Asset::Emphtone_Normal().color() : Asset::Greytone_NormalD7().color();
        const QColor border = dark ? Asset::Lighttrans_Alpha_8().color() : Asset::Lighttrans_Alpha_24().color();
        const QRectF line(m_mask.width(), 0, 2, height());
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(line, 1, 1);
    }
}

void KitWaveView::mousePressEvent(QMouseEvent* event)
{
    // The width check keeps the fraction from dividing by zero. Example: a click at x 150 in a
    // 600-point view reports 0.25.
    if (event->button() != Qt::LeftButton || width() <= 0)
        return;
    if (tapBlock)
        tapBlock(event->position().x() / width());
}
