#include "screens/waveform/LiveVolumeView.h"

#include "uikit/Asset.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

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
    m_received += volumes.size();
    m_waveStale = true;
    // The bars sit left of the centre line, the newest on it; the right half stays as it is.
    update(QRect(0, 0, std::min(width(), int(std::ceil(w / 2 + m_style.lineWidth + 1))), height()));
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

bool LiveVolumeView::barsMoveByWholePixels(qreal ratio) const
{
    const auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-6; };
    const double shift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    // Each bar covers whole pixel columns of its own and none of its neighbours'.
    return whole(m_style.pitch * ratio) && whole((width() / 2.0 + shift - m_style.lineWidth / 2) * ratio)
        && whole(m_style.lineWidth * ratio) && m_style.pitch >= m_style.lineWidth;
}

void LiveVolumeView::paintBars(QPainter& painter, size_t count) const
{
    const double w = width();
    const double h = height();
    const double p = m_style.pitch;
    painter.setRenderHint(QPainter::Antialiasing);
    // Strokes of an odd width sit on whole coordinates; moved by half a pixel each covers
    // whole pixels, so that neighbouring bars stay apart instead of blurring into a band.
    if (std::fmod(m_style.lineWidth, 2.0) == 1.0)
        painter.translate(0.5, 0);
    painter.setPen(QPen(m_layerColour, m_style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // One stroke per bar: the rounding of a bar's ends then does not depend on the bars
    // drawn with it, so a bar moved along is the bar drawn there afresh.
    size_t k = 0;
    for (auto it = m_points.rbegin(); it != m_points.rend() && k < count; ++it, ++k) {
        const double v = std::min<double>(*it, 0.8);
        const double half = std::max(v * h / 2, m_style.minHalfHeight);
        const double x = w / 2 - p * static_cast<double>(k);
        if (x < -m_style.lineWidth)
            break;
        QPainterPath bar;
        bar.moveTo(0, h / 2 - half);
        bar.lineTo(0, h / 2 + half);
        painter.translate(x, 0);
        painter.drawPath(bar);
        painter.translate(-x, 0);
    }
}

const QImage& LiveVolumeView::waveLayer()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QColor colour = waveColor();
    const uint64_t fresh = m_received - m_layerReceived;
    const double visibleBars = width() / 2.0 / m_style.pitch + 1;
    const bool redraw = m_waveLayer.size() != pixels || m_waveLayer.devicePixelRatio() != ratio
        || m_layerColour != colour || !barsMoveByWholePixels(ratio) || double(fresh) >= visibleBars;
    m_layerReceived = m_received;
    if (!redraw && fresh == 0)
        return m_waveLayer;
    m_layerColour = colour;
    if (redraw) {
        m_waveLayer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_waveLayer.setDevicePixelRatio(ratio);
        m_waveLayer.fill(Qt::transparent);
        QPainter painter(&m_waveLayer);
        paintBars(painter, m_points.size());
        return m_waveLayer;
    }
    // Older bars move left; the columns from the right edge of the newest older bar on
    // are cleared and the new bars drawn there.
    const int shift = int(std::lround(m_style.pitch * double(fresh) * ratio));
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    const double olderRight = width() / 2.0 - m_style.pitch * double(fresh) + oddShift + m_style.lineWidth / 2;
    const int clearFrom = std::clamp(int(std::lround(olderRight * ratio)), 0, pixels.width());
    const auto bytesPerPixel = size_t(4);
    for (int y = 0; y < m_waveLayer.height(); ++y) {
        uchar* line = m_waveLayer.scanLine(y);
        const int kept = std::max(0, pixels.width() - shift);
        std::memmove(line, line + size_t(pixels.width() - kept) * bytesPerPixel, size_t(kept) * bytesPerPixel);
        std::memset(line + size_t(std::min(clearFrom, kept)) * bytesPerPixel, 0,
                    size_t(pixels.width() - std::min(clearFrom, kept)) * bytesPerPixel);
    }
    QPainter painter(&m_waveLayer);
    paintBars(painter, size_t(fresh));
    return m_waveLayer;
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

    // The bars are clipped to the strip as they were drawn: moved by half a pixel too.
    const QImage& bars = waveLayer();
    painter.save();
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    painter.translate(oddShift, 0);
    painter.setClipRect(rect());
    painter.translate(-oddShift, 0);
    painter.drawImage(0, 0, bars);
    painter.restore();

    if (m_style.centreLine) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(centreLineColor());
        painter.drawRect(QRectF(width() / 2.0, 0, 1, height()));
    }
}
