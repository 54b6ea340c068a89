#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

// The floating subtitle window: no frame or title bar, a clear background (the content
// paints its own fill), never smaller than its minimum size, dragged by any background
// point and resized from its edges. A window level above 0 keeps it above ordinary
// windows (_NET_WM_STATE_ABOVE on X11). Shown, it leaves the keyboard focus where it is.
// It stays out of the task bar and the window switcher, and floats on a tiling desktop.
class EPWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 639;
    static constexpr int kMinimumHeight = 124;
    // The status-window level of the platform the product came from.
    static constexpr int kStatusWindowLevel = 25;

    // The content rectangle is (x, y from the bottom of the screen's work area, width,
    // height), as the window is placed near the bottom edge like a subtitle.
    explicit EPWindow(const QRect& contentRect, QWidget* parent = nullptr);

    int level() const { return m_level; }
    void setLevel(int level);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges edgesAt(const QPoint& point) const;

    int m_level = 0;
    // A drag that the window manager did not take over moves the window here.
    bool m_dragging = false;
    QPoint m_dragOffset;
};
