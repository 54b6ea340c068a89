#include "screens/floating/EPWindow.h"

#include "screens/floating/KeepAboveSupport.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>

namespace {

// How close to an edge a press resizes instead of moving.
constexpr int kResizeMargin = 6;

} // namespace

EPWindow::EPWindow(const QRect& contentRect, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // An ordinary window, not a tool window: KDE's window manager hides the tool windows
    // of every application but the active one, and the subtitles show while the user
    // works in another.
    // The content paints the fill; what lies behind shows through where a compositor runs.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // The subtitles appear while the user works in another window (a recording started
    // from a hot key, say): the keyboard stays there. A click on the window still gives
    // it the focus, as the window manager gives it any window that takes input.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("悬浮字幕"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    const QSize size(std::max(contentRect.width(), kMinimumWidth), std::max(contentRect.height(), kMinimumHeight));
    resize(size);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + contentRect.x(), std::max(area.top(), area.bottom() + 1 - contentRect.y() - size.height()));
    }
}

void EPWindow::setLevel(int level)
{
    m_level = level;
    const bool above = level > 0;
    if (testAttribute(Qt::WA_WState_Created) && bool(windowFlags() & Qt::WindowStaysOnTopHint) == above)
        return;
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, above);
    // Changing the flags of a shown window hides it.
    if (shown)
        show();
}

void EPWindow::showEvent(QShowEvent* event)
{
    // The application's own show comes before the window is mapped; one from the window
    // system (a window brought back) after.
    if (!event->spontaneous())
        markAsAccessoryWindow(this);
    QWidget::showEvent(event);
}

Qt::Edges EPWindow::edgesAt(const QPoint& point) const
{
    Qt::Edges edges;
    if (point.x() < kResizeMargin)
        edges |= Qt::LeftEdge;
    if (point.x() >= width() - kResizeMargin)
        edges |= Qt::RightEdge;
    if (point.y() < kResizeMargin)
        edges |= Qt::TopEdge;
    if (point.y() >= height() - kResizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

void EPWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    QWindow* handle = windowHandle();
    const Qt::Edges edges = edgesAt(event->position().toPoint());
    if (handle != nullptr && edges != Qt::Edges() && handle->startSystemResize(edges))
        return;
    if (handle != nullptr && edges == Qt::Edges() && handle->startSystemMove())
        return;
    // Without a window manager that moves windows, the window follows the mouse itself.
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void EPWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void EPWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
