#include "uikit/controls/ToastView.h"

#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

#include <QTextLayout>

#include <climits>
#include <cmath>
#include <memory>

namespace {
constexpr int kHorizontalPadding = 24;
constexpr int kVerticalPadding = 12;
constexpr int kCornerRadius = 8;
// The box's centre lies this far below the top of the container.
constexpr int kCentreFromTop = 92;
// The message laid out in lines no wider than `width`: at word boundaries, and inside a
// word only where one word alone is wider than the line (a long address or number must
// not push the toast past its window). Lines are centred in `width`.
std::unique_ptr<QTextLayout> layOutMessage(const QString& message, const QFont& font, double width, QSizeF* size)
{
    auto layout = std::make_unique<QTextLayout>(message, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    double y = 0;
    double widest = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition({0, y});
        y += line.height();
        widest = std::max(widest, double(line.naturalTextWidth()));
    }
    layout->endLayout();
    if (size)
        *size = QSizeF(std::min(widest, width), y);
    return layout;
}

} // namespace

QColor ToastView::textColor()
{
    return Asset::Alwaystone_F4().color();
}

QColor ToastView::boxColor(ToastDisplayStyle style)
{
    return ControlPainting::readableBackground(toastBoxColor(style), textColor(), kMinimumContrast);
}

QFont ToastView::font()
{
    QFont font = QApplication::font();
    font.setPixelSize(14);
    return font;
}

ToastView::ToastView(const QString& message, ToastDisplayStyle style, int containerWidth)
    : m_message(message)
    , m_style(style)
{
    // The text wraps at the container's width less room for the box and its margins.
    const int wrapWidth = std::max(1, containerWidth - 96);
    QSizeF natural;
    layOutMessage(message, font(), wrapWidth, &natural);
    m_labelSize = QSize(std::min(wrapWidth, int(std::ceil(natural.width()))), int(std::ceil(natural.height())));
    resize(m_labelSize.width() + 2 * kHorizontalPadding, m_labelSize.height() + 2 * kVerticalPadding);
    // Clicks go to whatever the toast covers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

QPointer<ToastView> ToastView::makeToast(QWidget* container, const QString& message, ToastDisplayStyle style)
{
    if (!container)
        return nullptr;
    auto* toast = new ToastView(message, style, container->width());
    toast->setParent(container);
    toast->placeInContainer();
    toast->show();
    toast->raise();
    toast->startHideAnimation();
    return toast;
}

// Laid out once, when it joins its container; a later resize of the container does not
// move it.
void ToastView::placeInContainer()
{
    QWidget* container = parentWidget();
    if (!container)
        return;
    setGeometry(container->rect());
    const QSize box(m_labelSize.width() + 2 * kHorizontalPadding, m_labelSize.height() + 2 * kVerticalPadding);
    m_box = QRect(QPoint(0, 0), box);
    m_box.moveCenter(QPoint(container->width() / 2, kCentreFromTop));
    // QRect::moveCenter rounds towards the top-left for even sizes; keep the exact centre.
    m_box.moveLeft(int(std::lround(container->width() / 2.0 - box.width() / 2.0)));
    m_box.moveTop(int(std::lround(kCentreFromTop - box.height() / 2.0)));
}

void ToastView::startHideAnimation()
{
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(kFadeDurationMs);
    fade->setEasingCurve(QEasingCurve::Linear);
    connect(fade, &QAbstractAnimation::finished, this, &QObject::deleteLater);
    // Owned by the toast: a container that goes first takes the timer and the fade with it.
    QTimer::singleShot(kFadeDelayMs, fade, [fade] { fade->start(); });
}

qreal ToastView::opacity() const
{
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void ToastView::paintEvent(QPaintEvent*)
{
    if (m_box.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_box), kCornerRadius, kCornerRadius);
    painter.fillPath(path, boxColor(m_style));
    painter.setPen(textColor());
    const auto layout = layOutMessage(m_message, font(), m_labelSize.width(), nullptr);
    layout->draw(&painter, QPointF(m_box.x() + kHorizontalPadding, m_box.y() + kVerticalPadding));
}
