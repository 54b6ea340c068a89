#include "screens/waveform/LiveVolumeView.h"

#include "uikit/Asset.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

LiveVolumeView::LiveVolumeView(const QRect& frame, Style style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
{
    setGeometry(frame);
    m_rightDots = dots();
    if (m_style.leftDots)
        m_leftDots = dots();
}

QColor LiveVolumeView::appearanceVeil() const
{
    const bool light = palette().color(QPalette::Window).lightness() >= 128;
    return light ? QColor(255, 255, 255, 163) : Asset::Darktrans_Alpha_64().color();
}

QPainterPath LiveVolumeView::dots() const
{
    // In the half's own coordinates; the painter places it.
    const double w = width();
    const double h = height();
    QPainterPath path;
    for (int i = 0; i < w / m_style.dotCountBound; ++i) {
        const double x = m_style.dotPitch * i;
        path.moveTo(x, h / 2 - m_style.dotHalfLength);
        path.lineTo(x, h / 2 + m_style.dotHalfLength);
    }
    return path;
}

void LiveVolumeView::updateVolumes(const std::vector<float>& volumes)
{
    const double w = width();
    const double p = m_style.pitch;
    const auto n = static_cast<double>(m_points.size() + volumes.size());
    if (w / 2 < p * n) {
        const auto drop = std::max<long>(0, static_cast<long>((p * n - w / 2) / p - 1));
        if (static_cast<long>(m_points.size()) >= drop)
            m_points.erase(m_points.begin(), m_points.begin() + drop);
    }
    m_points.insert(m_points.end(), volumes.begin(), volumes.end());
    m_waveStale = true;
    update();
}

const QPainterPath& LiveVolumeView::wavePath() const
{
    if (!m_waveStale)
        return m_wave;
    m_waveStale = false;
    const double w = width();
    const double h = height();
    const double p = m_style.pitch;
    QPainterPath path;
    path.reserve(int(m_points.size()) * 2);
    long k = 0;
    for (auto it = m_points.rbegin(); it != m_points.rend(); ++it, ++k) {
        const double v = std::min<double>(*it, 0.8);
        const double half = std::max(v * h / 2, m_style.minHalfHeight);
        const double x = w / 2 - p * static_cast<double>(k);
        path.moveTo(x, h / 2 - half);
        path.lineTo(x, h / 2 + half);
    }
    m_wave = path;
    return m_wave;
}

const QPixmap& LiveVolumeView::staticLayer()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QColor background = backgroundColor();
    const QColor dotsColour = dotColor();
    if (m_staticLayer.size() == pixels && m_staticLayer.devicePixelRatio() == ratio && m_staticBackground == background
        && m_staticDots == dotsColour)
        return m_staticLayer;
    m_staticLayer = QPixmap(pixels);
    m_staticLayer.setDevicePixelRatio(ratio);
    m_staticLayer.fill(Qt::transparent);
    m_staticBackground = background;
    m_staticDots = dotsColour;
    QPainter painter(&m_staticLayer);
    paintStaticLayer(painter);
    return m_staticLayer;
}

void LiveVolumeView::paintStaticLayer(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_staticBackground);
    painter.drawRoundedRect(rect(), 4, 4);
    painter.setBrush(Qt::NoBrush);

    // Strokes of an odd width sit on whole coordinates; moved by half a pixel each covers
    // whole pixels, so that neighbouring bars stay apart instead of blurring into a band.
    if (std::fmod(m_style.lineWidth, 2.0) == 1.0)
        painter.translate(0.5, 0);
    painter.setPen(QPen(m_staticDots, m_style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.save();
    painter.setClipRect(QRectF(width() / 2.0, 0, width() / 2.0, height()));
    painter.translate(width() / 2.0, 0);
    painter.drawPath(m_rightDots);
    painter.restore();
    if (m_style.leftDots) {
        painter.setClipRect(QRectF(0, 0, width() / 2.0, height()));
        painter.drawPath(m_leftDots);
    }
}

void LiveVolumeView::paintEvent(QPaintEvent* event)
{
    (void)event;
    const QPixmap& ground = staticLayer();
    QPainter painter(this);
    painter.drawPixmap(0, 0, ground);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.save();
    if (std::fmod(m_style.lineWidth, 2.0) == 1.0)
        painter.translate(0.5, 0);
    painter.setClipRect(rect());
    painter.setPen(QPen(waveColor(), m_style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wavePath());
    painter.restore();

    if (m_style.centreLine) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(centreLineColor());
        painter.drawRect(QRectF(width() / 2.0, 0, 1, height()));
    }
}
