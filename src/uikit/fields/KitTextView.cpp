#include "uikit/fields/KitTextView.h"

#include "uikit/controls/ControlPainting.h"

#include <QPainter>

#include <QApplication>
#include <QWheelEvent>

KitTextView::KitTextView(QWidget* parent)
    : QTextEdit(parent)
{
}

void KitTextView::wheelEvent(QWheelEvent* event)
{
    // The text view is its own clip and scroll view here, so the holder is its parent.
    event->accept();
    QWidget* holder = parentWidget();
    if (!holder)
        return;
    const QPointF position = viewport()->mapTo(holder, event->position());
    QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                          event->buttons(), event->modifiers(), event->phase(), event->inverted(), event->source());
    QApplication::sendEvent(holder, &forwarded);
}

void KitTextView::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(viewport());
        ControlPainting::drawFocusRing(painter, QRectF(viewport()->rect()), 4);
    }
}

// The ring runs round the whole text area, so all of it is drawn again.
void KitTextView::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    viewport()->update();
}

void KitTextView::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    viewport()->update();
}
