#include "screens/waveform/LiveVolumeView.h"

#include "uikit/Asset.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

LiveVolumeView::LiveVolumeView(const QRect& frame, Style style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
{
    setGeometry(frame);
    takeUnderlay();
    m_rightDots = dots();
    if (m_style.leftDots)
        m_leftDots = dots();
}

QColor LiveVolumeView::appearanceVeil() const
{
    const bool light = palette().color(QPalette::Window).lightness() >= 128;
    return light ? QColor(255, 255, 255, 163) : Asset::Darktrans_Alpha_64().color();
}

QColor LiveVolumeView::underlay() const
{
    const QWidget* parent = parentWidget();
    if (parent == nullptr || !parent->autoFillBackground())
        return {};
    const QBrush brush = parent->palette().brush(parent->backgroundRole());
    if (brush.style() != Qt::SolidPattern || !brush.isOpaque())
        return {};
    return brush.color();
}

void LiveVolumeView::takeUnderlay()
{
    m_underlay = underlay();
    setAttribute(Qt::WA_OpaquePaintEvent, m_underlay.isValid());
}

bool LiveVolumeView::event(QEvent* event)
{
    // The parent may take its fill after the strip was made.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        takeUnderlay();
    return QWidget::event(event);
}

void LiveVolumeView::changeEvent(QEvent* event)
{
    // A parent's new palette reaches its children as theirs.
    if (event->type() == QEvent::PaletteChange)
        takeUnderlay();
    QWidget::changeEvent(event);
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

int LiveVolumeView::barsRight(qreal ratio) const
{
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    // The newest bar stands on the centre line; its edge may touch one column more.
    return int(std::ceil((width() / 2.0 + oddShift + m_style.lineWidth / 2) * ratio)) + 1;
}

int LiveVolumeView::waveLayer()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QSize layerSize(pixels.width() * 2, pixels.height());
    const QColor colour = waveColor();
    const uint64_t fresh = m_received - m_layerReceived;
    const double visibleBars = width() / 2.0 / m_style.pitch + 1;
    const bool redraw = m_waveLayer.size() != layerSize || m_waveLayer.devicePixelRatio() != ratio
        || m_layerColour != colour || !barsMoveByWholePixels(ratio) || double(fresh) >= visibleBars;
    m_layerReceived = m_received;
    if (!redraw && fresh == 0)
        return m_layerOffset;
    m_layerColour = colour;
    if (redraw) {
        m_waveLayer = QImage(layerSize, QImage::Format_ARGB32_Premultiplied);
        m_waveLayer.setDevicePixelRatio(ratio);
        m_waveLayer.fill(Qt::transparent);
        m_layerOffset = 0;
        QPainter painter(&m_waveLayer);
        paintBars(painter, m_points.size());
        return m_layerOffset;
    }
    // Older bars move left: the window moves right over them. The columns from the right
    // edge of the newest older bar to where no bar reaches are cleared and the new bars
    // drawn there; further right the layer is clear already.
    const int shift = int(std::lround(m_style.pitch * double(fresh) * ratio));
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    const double olderRight = width() / 2.0 - m_style.pitch * double(fresh) + oddShift + m_style.lineWidth / 2;
    const int clearFrom = std::clamp(int(std::lround(olderRight * ratio)), 0, pixels.width());
    const int kept = std::max(0, pixels.width() - shift);
    const int right = std::min(barsRight(ratio), pixels.width());
    const auto bytesPerPixel = size_t(4);
    m_layerOffset += shift;
    if (m_layerOffset + pixels.width() > layerSize.width()) {
        // The window reached the layer's end: what it shows goes back to the start.
        const int moved = std::min(kept, right);
        for (int y = 0; y < m_waveLayer.height(); ++y) {
            uchar* line = m_waveLayer.scanLine(y);
            std::memmove(line, line + size_t(m_layerOffset) * bytesPerPixel, size_t(moved) * bytesPerPixel);
            std::memset(line + size_t(moved) * bytesPerPixel, 0, size_t(layerSize.width() - moved) * bytesPerPixel);
        }
        m_layerOffset = 0;
    }
    const int from = std::min(clearFrom, kept);
    if (right > from) {
        for (int y = 0; y < m_waveLayer.height(); ++y)
            std::memset(m_waveLayer.scanLine(y) + size_t(m_layerOffset + from) * bytesPerPixel, 0,
                        size_t(right - from) * bytesPerPixel);
    }
    QPainter painter(&m_waveLayer);
    painter.translate(m_layerOffset / ratio, 0);
    paintBars(painter, size_t(fresh));
    return m_layerOffset;
}

const QPixmap& LiveVolumeView::staticLayer()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QColor background = backgroundColor();
    const QColor dotsColour = dotColor();
    if (m_staticLayer.size() == pixels && m_staticLayer.devicePixelRatio() == ratio && m_staticBackground == background
        && m_staticDots == dotsColour && m_staticUnderlay == m_underlay)
        return m_staticLayer;
    m_staticLayer = QPixmap(pixels);
    m_staticLayer.setDevicePixelRatio(ratio);
    m_staticLayer.fill(m_underlay.isValid() ? m_underlay : QColor(Qt::transparent));
    m_staticUnderlay = m_underlay;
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
    const int offset = waveLayer();
    painter.save();
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    painter.translate(oddShift, 0);
    painter.setClipRect(rect());
    painter.translate(-oddShift, 0);
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    painter.drawImage(QPointF(0, 0), m_waveLayer, QRectF(offset, 0, pixels.width(), pixels.height()));
    painter.restore();

    if (m_style.centreLine) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(centreLineColor());
        painter.drawRect(QRectF(width() / 2.0, 0, 1, height()));
    }
}
