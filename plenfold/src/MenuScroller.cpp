/*
 * Draws an overlay scroll knob whose position and length follow a source scroll bar, and lets the
 * user drag it or click above or below it to page. m_alpha holds the opacity last asked for, while
 * m_animation moves m_knobOpacity, the painted one, towards it. Scroll steps and the pointer
 * entering show the knob; the single-shot timer or the pointer leaving fade it out.
 */
#include "MenuScroller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace Plenfold {

namespace {
constexpr int kMinimumKnobLength = 18;
}

MenuScroller::MenuScroller(QScrollBar* source, QWidget* parent) : QWidget(parent), m_source(source)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    m_fadeOutTimer.setSingleShot(true);
    m_fadeOutTimer.setInterval(kFadeOutDelayMs);
    connect(&m_fadeOutTimer, &QTimer::timeout, this, &MenuScroller::fadeOut);
    // Each animation step becomes the painted opacity and asks for a repaint.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knobOpacity = value.toReal();
        update();
    });
    connect(m_source, &QScrollBar::valueChanged, this, &MenuScroller::floatValueChanged);
    // A new range changes the knob's length and place, so it only needs a repaint; qOverload picks
    // the no-argument update.
    connect(m_source, &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
}

void MenuScroller::setKnobAlpha(qreal value, double duration, bool animated)
{
    // Comparing with the target, not the painted opacity, keeps repeated calls during a scroll
    // from restarting a running animation.
    if (m_alpha == value)
        return;
    m_alpha = value;
    m_animation.stop();
    if (animated) {
        // Durations arrive in seconds: 0.1 becomes 100 ms.
        m_animation.setDuration(int(duration * 1000));
        // Starting from the painted opacity keeps a reversal mid-fade continuous instead of
        // jumping.
        m_animation.setStartValue(m_knobOpacity);
        m_animation.setEndValue(value);
        m_animation.start();
    } else {
        m_knobOpacity = value;
        update();
    }
}

// The knob stays fully visible until the last scroll step is half a second old.
void MenuScroller::floatValueChanged()
{
    update();
    setKnobAlpha(1, kShowDuration, true);
    m_fadeOutTimer.start();
}

void MenuScroller::fadeOut()
{
    hideKnob(kHideDuration);
}

void MenuScroller::hideKnob(double duration)
{
    // Also guards against restarting a fade that is already running.
    if (m_alpha == 0)
        return;
    m_alpha = 0;
    m_animation.stop();
    m_animation.setDuration(int(duration * 1000));
    m_animation.setStartValue(m_knobOpacity);
    m_animation.setEndValue(0.0);
    m_animation.start();
}

void MenuScroller::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setKnobAlpha(1, kShowDuration, true);
    // While the pointer is over the scroller no delayed fade may hide the knob.
    m_fadeOutTimer.stop();
}

void MenuScroller::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Leaving hides at once, without the half-second delay.
    hideKnob(kHideDuration);
}

void MenuScroller::mouseMoveEvent(QMouseEvent* event)
{
    // Moving over the scroller shows the knob at full opacity with no animation.
    if (m_alpha != 1) {
        m_alpha = 1;
        m_animation.stop();
        m_knobOpacity = 1;
        update();
    }
    if (m_dragOffset && m_source->maximum() > 0) {
        const QRect knob = knobRect();
        const int travel = height() - knob.height();
        if (travel > 0) {
            // The drag offset keeps the grab point under the pointer; with travel 150 and range
            // 300, a top of 75 gives a value of min + 150.
            const int top = std::clamp(int(event->position().y()) - *m_dragOffset, 0, travel);
            m_source->setValue(m_source->minimum()
                               + int(std::lround(double(top) / travel * (m_source->maximum() - m_source->minimum()))));
        }
    }
    event->accept();
}

void MenuScroller::mousePressEvent(QMouseEvent* event)
{
    // Ignored presses, and presses when there is nothing to scroll, pass on to the parent.
    if (event->button() != Qt::LeftButton || m_source->maximum() <= m_source->minimum()) {
        event->ignore();
        return;
    }
    const QRect knob = knobRect();
    const int y = int(event->position().y());
    if (y >= knob.top() && y <= knob.bottom())
        m_dragOffset = y - knob.top();
    else
        m_source->setValue(m_source->value() + (y < knob.top() ? -m_source->pageStep() : m_source->pageStep()));
    event->accept();
}

void MenuScroller::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragOffset.reset();
    event->accept();
}

QRect MenuScroller::knobRect() const
{
    const int range = m_source->maximum() - m_source->minimum();
    if (range <= 0)
        return {};
    const int track = height();
    const int page = std::max(1, m_source->pageStep());
    // The knob's share of the track is page / (range + page): track 200, page 100 and range 300
    // give 50, kept between 18 and the whole track.
    const int length = std::clamp(int(double(track) * page / (range + page)), kMinimumKnobLength, track);
    // With those numbers and a value 150 above the minimum, top is lround(150 × 150 / 300) = 75.
    const int top = int(std::lround(double(track - length) * (m_source->value() - m_source->minimum()) / range));
    return QRect(0, top, width(), length);
}

void MenuScroller::paintEvent(QPaintEvent*)
{
    QRect knob = knobRect();
    if (knob.isEmpty() || m_knobOpacity <= 0)
        return;
    // The knob part is narrowed by 6 on each side along the scroller's length; the
    // slot under it is not drawn at all.
    knob = m_type == MenuScrollerType::vertical ? knob.adjusted(6, 0, -6, 0) : knob.adjusted(0, 1, 0, -1);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_knobOpacity);
    QPainterPath path;
    path.addRoundedRect(QRectF(knob), 2, 2);
    painter.fillPath(path, Qt::white);
}

} // namespace Plenfold
