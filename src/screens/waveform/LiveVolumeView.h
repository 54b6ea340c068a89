#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// A live volume strip: new levels (0..1, one per 20 ms) enter at the centre line and move
// left by one pitch per level; idle dots fill the halves. Only as many levels as fit into
// half the width are kept.
//
// Each batch of levels is shown 25 times a second. On an opaque underlay the strip moves
// what the window already shows along and draws only the columns of the new bars and its
// ends; a strip drawn that way looks exactly as one drawn afresh.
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

    // The colour the view lies on. With one, the view paints every pixel of its own, its
    // rounded corners on this colour, so that the repaint of each batch of levels stays
    // within the view instead of going down through the widgets beneath it.
    void setUnderlay(const QColor& colour);

    // Called on the main thread with the newest levels, oldest first.
    void updateVolumes(const std::vector<float>& volumes);

    const std::vector<float>& pointsArray() const { return m_points; }
    const QPainterPath& wavePath() const;
    const QPainterPath& rightDots() const { return m_rightDots; }
    const QPainterPath& leftDots() const { return m_leftDots; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    virtual QColor backgroundColor() const = 0;
    virtual QColor waveColor() const = 0;
    virtual QColor dotColor() const = 0;
    virtual QColor centreLineColor() const { return {}; }

    QPainterPath dots() const;
    // The strip's veil: white at 64 % on a light window, so that the dark bars stand out,
    // the catalogue's black at 64 % on a dark one.
    QColor appearanceVeil() const;

private:
    struct Look {
        QColor underlay;
        QColor background;
        QColor dots;
        QColor wave;
        QColor centreLine;
        bool operator==(const Look&) const = default;
    };
    Look currentLook() const;

    // How new levels move what the window shows: the columns [from, end) show what was
    // `shift` columns to their right.
    struct Move {
        int shift = 0;
        int from = 0;
        int end = 0;
    };
    // None when the picture cannot be moved and must be drawn again.
    std::optional<Move> moveFor(size_t fresh);
    // The ground (underlay, veil and idle dots), which changes only with the size and the
    // look: every part of the strip that is drawn starts from it.
    void prepareGround();
    void paintStaticLayer(QPainter& painter) const;
    // Draws the strip within the area afresh.
    void drawArea(QPainter& painter, const QRect& area) const;
    // Strokes the bars whose strokes reach into [left, right] (in points).
    void paintBars(QPainter& painter, double left, double right) const;
    // Whether bars at the pitch land on whole device pixels, so that a moved picture is
    // the same as a newly drawn one.
    bool barsMoveByWholePixels(qreal ratio) const;
    // The last run of ground columns before `end` where the ground equals itself `shift`
    // device pixels to the right, as [first, end).
    std::pair<int, int> groundRepeats(int shift, int end);

    Style m_style;
    std::vector<float> m_points;
    // The bars as one path, built only when asked for; painting strokes them one by one.
    mutable QPainterPath m_wave;
    mutable bool m_waveStale = false;
    QColor m_underlay;
    // The colours, read again when the palette or the underlay changes.
    Look m_look;
    bool m_lookKnown = false;
    QImage m_ground;
    // For each move seen, whether each ground column equals the one that far right of it.
    std::vector<std::pair<int, std::vector<bool>>> m_groundRepeats;
    QPainterPath m_rightDots;
    QPainterPath m_leftDots;
};
