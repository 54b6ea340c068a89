/*
 * Wraps a scroll area with its own bars off and an optional overlay MenuScroller pinned to the
 * viewport's right edge, kept in place on every resize.
 */
#include "ScrollView.h"

#include "MenuScroller.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace Plenfold {

ScrollView::ScrollView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
}

void ScrollView::setHasVerticalScroller(bool has)
{
    // Asking for the state it already has does nothing.
    if (has == (m_scroller != nullptr))
        return;
    if (has) {
        // The scroller reads and sets the hidden vertical scroll bar, which still tracks the
        // content.
        m_scroller = new MenuScroller(verticalScrollBar(), this);
        placeScroller();
        m_scroller->show();
        // Raising keeps the scroller above the viewport it overlaps.
        m_scroller->raise();
    } else {
        delete m_scroller;
        m_scroller = nullptr;
    }
}

void ScrollView::wheelEvent(QWheelEvent* event)
{
    if (!m_isScrollingEnabled) {
        // Accepting the event keeps it from reaching widgets behind the menu.
        event->accept();
        return;
    }
    QScrollArea::wheelEvent(event);
}

void ScrollView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    placeScroller();
}

void ScrollView::placeScroller()
{
    if (!m_scroller)
        return;
    const QRect area = viewport()->geometry();
    // A viewport spanning x 0 to 199 puts the 15-wide scroller at x 185, its full height.
    m_scroller->setGeometry(area.right() + 1 - MenuScroller::kWidth, area.top(), MenuScroller::kWidth, area.height());
}

} // namespace Plenfold
