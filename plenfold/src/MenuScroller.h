#pragma once

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QScrollBar;

namespace Plenfold {

enum class MenuScrollerType { horizontal, vertical };

// An overlay scroller that draws only a thin white rounded knob. The knob shows
// while the list scrolls or the pointer is over the scroller and fades away shortly
// after; its position and range come from the scroll area's own (hidden) scroll bar.
class MenuScroller : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal alpha READ alpha)
    Q_PROPERTY(qreal knobOpacity READ knobOpacity)
    Q_PROPERTY(bool fadeOutPending READ fadeOutPending)
    Q_PROPERTY(int fadeOutRemainingTime READ fadeOutRemainingTime)
    Q_PROPERTY(QRect knobRect READ knobRect)
public:
    static constexpr int kWidth = 15;
    static constexpr int kFadeOutDelayMs = 500;
    static constexpr double kShowDuration = 0.1;
    static constexpr double kHideDuration = 0.25;

    MenuScroller(QScrollBar* source, QWidget* parent);

    // The opacity last asked for; knobOpacity() is what is painted.
    qreal alpha() const { return m_alpha; }
    qreal knobOpacity() const { return m_knobOpacity; }
    bool fadeOutPending() const { return m_fadeOutTimer.isActive(); }
    int fadeOutRemainingTime() const { return m_fadeOutTimer.remainingTime(); }
    MenuScrollerType type() const { return m_type; }

    void setKnobAlpha(qreal value, double duration, bool animated);
    QRect knobRect() const;

public slots:
    // Hides the knob over a quarter of a second, unless it is hidden already.
    void fadeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void floatValueChanged();
    void hideKnob(double duration);

    qreal m_alpha = 0;
    qreal m_knobOpacity = 1;
    MenuScrollerType m_type = MenuScrollerType::vertical;
    QScrollBar* m_source;
    QTimer m_fadeOutTimer;
    QVariantAnimation m_animation;
    std::optional<int> m_dragOffset;
};

} // namespace Plenfold
