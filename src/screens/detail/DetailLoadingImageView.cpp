/*
 * Draws an icon that spins about the view's centre. A looping QVariantAnimation goes from 0 to
 * -360 degrees each second. Each step stores the angle and schedules a repaint, and paintEvent
 * rotates the painter by that angle before drawing the pixmap.
 */
#include "screens/detail/DetailLoadingImageView.h"

#include <QPainter>
#include <QVariantAnimation>

DetailLoadingImageView::DetailLoadingImageView(QIcon image, QSize imageSize, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_imageSize(imageSize)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Parented to the view, so the animation goes away with it.
    m_rotation = new QVariantAnimation(this);
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(-360.0);
    m_rotation->setDuration(1000);
    // A loop count of -1 repeats until removeAllAnimations stops it.
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
}

void DetailLoadingImageView::startLoadingAnimation()
{
    if (m_rotation->state() != QAbstractAnimation::Running)
        m_rotation->start();
}

void DetailLoadingImageView::removeAllAnimations()
{
    m_rotation->stop();
    // Without resetting the angle, the image would stay drawn at the angle where it stopped.
    m_angle = 0;
    update();
}

bool DetailLoadingImageView::isAnimating() const
{
    return m_rotation->state() == QAbstractAnimation::Running;
}

void DetailLoadingImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    // Taking the pixmap at the device pixel ratio keeps it sharp on dense screens. Offsetting by
    // half its size puts its centre on the rotated origin.
    const QPixmap pixmap = m_image.pixmap(m_imageSize, devicePixelRatioF());
    painter.drawPixmap(QPointF(-m_imageSize.width() / 2.0, -m_imageSize.height() / 2.0), pixmap);
}
