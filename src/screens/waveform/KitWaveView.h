#pragma once

#include <QPainterPath>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The waveform of a stored record: one peak bar per 3 points of width, the played part in
// a second colour, a playhead while playing; a click reports the fraction of the width.
class KitWaveView : public QWidget {
    Q_OBJECT
public:
    explicit KitWaveView(const QRect& frame, QWidget* parent = nullptr);
    ~KitWaveView() override;

    std::function<void(double fraction)> tapBlock;

    // Reads the file (or both channel files) off the main thread and draws the bars when
    // done; when loads overlap, the one requested last wins.
    void setAudioPath(const std::string& path, const std::string& slaveAudioPath = {});
    // One level (0..1) per slice of the 16-bit PCM after the 44-byte header, B = width/3
    // slices; none when the file cannot be opened. MP3 paths read the WAV beside them,
    // decoding it first when needed.
    static std::optional<std::vector<float>> getVolumesWithFile(const std::string& path, double targetWidth);
    // The element-wise maximum; the rest of the longer array is kept.
    static std::vector<float> compositArray(const std::vector<float>& first, const std::vector<float>& second);
    // Sets the bar path of the two layers from the levels.
    void imageWithPoints(const std::vector<float>& points, double width = 1.0);

    void setProgress(double fraction);
    double progress() const { return m_progress; }
    void setPlaying(bool playing);
    bool playing() const { return m_playing; }

    // For tests and the screenshot: the bars drawn, the played width and the playhead.
    const QPainterPath& barsPath() const { return m_bars; }
    int barCount() const { return m_barCount; }
    QRectF maskRect() const { return m_mask; }
    QWidget* lineView() const { return m_lineView; }
    // The number of loads started and finished (tests wait on it).
    uint64_t loadsFinished() const { return m_loadsFinished; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPainterPath m_bars;
    int m_barCount = 0;
    QRectF m_mask;
    QWidget* m_lineView = nullptr;
    double m_progress = 0;
    bool m_playing = false;
    uint64_t m_loadGeneration = 0;
    uint64_t m_loadsFinished = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
