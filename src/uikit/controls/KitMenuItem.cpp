#include "uikit/controls/KitMenuItem.h"

#include "uikit/Asset.h"

#include <QLabel>
#include <QMouseEvent>

KitMenuItem::KitMenuItem(const QString& title, QWidget* parent) : QWidget(parent)
{
    m_containerView = new QWidget(this);
    m_containerView->setAutoFillBackground(true);
    QPalette box = m_containerView->palette();
    box.setColor(QPalette::Window, Asset::Greytone_NormalD3().color());
    m_containerView->setPalette(box);
    m_containerView->hide();

    m_nameLabel = new QLabel(title, this);
    QFont font = m_nameLabel->font();
    font.setPixelSize(13);
    m_nameLabel->setFont(font);
    QPalette text = m_nameLabel->palette();
    text.setColor(QPalette::WindowText, Asset::Greytone_NormalD7().color());
    m_nameLabel->setPalette(text);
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
    event->setAccepted(event->button() == Qt::LeftButton);
}

void KitMenuItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
