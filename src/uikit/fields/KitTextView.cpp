#include "uikit/fields/KitTextView.h"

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
