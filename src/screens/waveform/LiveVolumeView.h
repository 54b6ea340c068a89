#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <vector>

// A live volume strip: new levels (0..1, one per 20 ms) enter at the centre line and move
// left by one pitch per level; idle dots fill the halves. Only as many levels as fit into
// half the width are kept.
class LiveVolumeView : public QWidget {
    Q_OBJECT
public:
    struct Style {
        double pitch;          // distance between bars
        double minHalfHeight;  // a silent level still shows as a dot
        double lineWidth;
        double dotPitch;
        double dotCountBound;  // dots while i < width / bound
        double dotHalfLength;
        bool leftDots;         // idle dots on the left half too
        bool centreLine;
    };

    LiveVolumeView(const QRect& frame, Style style, QWidget* parent = nullptr);

    // Called on the main thread with the newest levels, oldest first.
    void updateVolumes(const std::vector<float>& volumes);

    const std::vector<float>& pointsArray() const { return m_points; }
    const QPainterPath& wavePath() const;
    const QPainterPath& rightDots() const { return m_rightDots; }
    const QPainterPath& leftDots() const { return m_leftDots; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    virtual QColor backgroundColor() const = 0;
    virtual QColor waveColor() const = 0;
    virtual QColor dotColor() const = 0;
    virtual QColor centreLineColor() const { return {}; }

    QPainterPath dots() const;
    // The strip's veil: white at 64 % on a light window, so that the dark bars stand out,
    // the catalogue's black at 64 % on a dark one.
    QColor appearanceVeil() const;

private:
    // The colour beneath the strip when it lies on a parent filled with one plain colour:
    // the strip then paints that colour under its rounded corners itself, covers every
    // pixel of its own, and its repaints, many a second while recording, go no deeper.
    // Invalid otherwise.
    QColor underlay() const;
    void takeUnderlay();
    // The ground and the idle dots, which change only with the size and the colours:
    // drawn once into a picture that every frame of the strip starts from.
    const QPixmap& staticLayer();
    void paintStaticLayer(QPainter& painter) const;
    // The bars, kept between frames: new levels move the older bars left by whole device
    // pixels, so the picture is moved and only the new bars are drawn; anything else
    // (the first frame, a new size, a pitch that is no whole number of pixels) draws it all.
    // The layer is wider than the view: the view shows a window of it, which moves right
    // instead of every pixel moving left, and is copied back to the start when it reaches
    // the end. Returns the window's first column (device pixels).
    int waveLayer();
    // Strokes the bars of the newest `count` levels into the layer's painter.
    void paintBars(QPainter& painter, size_t count) const;
    // Device pixel columns, from the view's left edge, right of which no bar ever reaches.
    int barsRight(qreal ratio) const;
    // Whether bars at the pitch land on whole device pixels, so that a moved picture is
    // the same as a newly drawn one.
    bool barsMoveByWholePixels(qreal ratio) const;

    Style m_style;
    std::vector<float> m_points;
    // The bars as one path, built only when asked for; painting uses the wave layer.
    mutable QPainterPath m_wave;
    mutable bool m_waveStale = false;
    // Levels received since the view was made, and how many of them the wave layer shows.
    uint64_t m_received = 0;
    uint64_t m_layerReceived = 0;
    QImage m_waveLayer;
    // The layer column shown at the view's left edge; the layer is transparent from
    // barsRight on, right of it.
    int m_layerOffset = 0;
    QColor m_layerColour;
    QPixmap m_staticLayer;
    QColor m_underlay;
    QColor m_staticBackground;
    QColor m_staticUnderlay;
    QColor m_staticDots;
    QPainterPath m_rightDots;
    QPainterPath m_leftDots;
};
