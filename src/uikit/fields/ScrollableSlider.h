#pragma once

#include <QSlider>

// A slider that the scroll wheel moves: one notch moves it by a hundredth of its range.
// A circular slider (drawn as a knob) wraps around its range instead of stopping at the
// ends. The slider keeps a fractional value so that small steps add up.
class ScrollableSlider : public QSlider {
    Q_OBJECT
public:
    explicit ScrollableSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    bool isCircular() const { return m_circular; }
    void setCircular(bool circular);
    float exactValue() const { return m_exactValue; }

    // The value after a wheel movement of (deltaX, deltaY) notches, in single precision.
    static float scrolledValue(float value, float minimum, float maximum, float deltaX, float deltaY, bool vertical,
                               bool rightToLeft, bool inverted, bool circular);

signals:
    // Sent after every wheel movement, as a slider sends its action.
    void scrollAction(float value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_circular = false;
    float m_exactValue = 0;
};
