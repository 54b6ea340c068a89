/*
 * A menu row: a highlight box filling the row sits under a title label inset 12 px on each side.
 * Hovering shows and hides the box. A left press followed by a left release inside the row emits
 * clicked.
 */
#include "uikit/controls/KitMenuItem.h"

#include "uikit/Asset.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The row's title: a title longer than the row ends in "…" instead of being cut off
// in the middle of a glyph. The label's text stays the whole title.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Draws the text itself in the WindowText colour, so the text is elided to the contents width;
    // QLabel's own painting is skipped.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

} // namespace

KitMenuItem::KitMenuItem(const QString& title, QWidget* parent) : QWidget(parent)
{
    m_containerView = new QWidget(this);
    m_containerView->setAutoFillBackground(true);
    QPalette box = m_containerView->palette();
    box.setColor(QPalette::Window, Asset::Greytone_NormalD3().color());
    m_containerView->setPalette(box);
    m_containerView->hide();

    // Made after the box, so as the later sibling it paints above it.
    m_nameLabel = new ElidingLabel(title, this);
    m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = m_nameLabel->font();
    font.setPixelSize(13);
    m_nameLabel->setFont(font);
    QPalette text = m_nameLabel->palette();
    text.setColor(QPalette::WindowText, Asset::Greytone_NormalD7().color());
    m_nameLabel->setPalette(text);
    // Presses pass through the label to the row.
    m_nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KitMenuItem::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_containerView->setGeometry(rect());
    m_nameLabel->setGeometry(rect().adjusted(12, 0, -12, 0));
}

void KitMenuItem::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_containerView->show();
}

void KitMenuItem::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_containerView->hide();
}

void KitMenuItem::mousePressEvent(QMouseEvent* event)
{
    // Accepting the left press makes the row receive the matching release. Other buttons are
    // ignored and go on to the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void KitMenuItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the row, after dragging off it, selects nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
