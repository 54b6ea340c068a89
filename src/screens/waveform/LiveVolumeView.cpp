#include "screens/waveform/LiveVolumeView.h"

#include "uikit/Asset.h"

#include <QPaintEvent>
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
    m_waveStale = true;
    if (volumes.empty())
        return;
    // The bars sit left of the centre line, the newest on it; the right half stays as it is.
    const int changedEnd = std::min(width(), int(std::ceil(w / 2 + m_style.lineWidth + 1)));
    const auto move = moveFor(volumes.size());
    if (!move) {
        update(QRect(0, 0, changedEnd, height()));
        return;
    }
    // What the window shows moves along; only the columns around it are drawn.
    scroll(-move->shift, 0, QRect(move->from, 0, move->end - move->from + move->shift, height()));
    update(QRect(0, 0, move->from, height()));
    update(QRect(move->end, 0, changedEnd - move->end, height()));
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

void LiveVolumeView::setUnderlay(const QColor& colour)
{
    m_underlay = colour;
    m_lookKnown = false;
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

bool LiveVolumeView::barsMoveByWholePixels(qreal ratio) const
{
    const auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-6; };
    const double shift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    // Each bar covers whole pixel columns of its own and none of its neighbours'.
    return whole(m_style.pitch * ratio) && whole((width() / 2.0 + shift - m_style.lineWidth / 2) * ratio)
        && whole(m_style.lineWidth * ratio) && m_style.pitch >= m_style.lineWidth;
}

std::optional<LiveVolumeView::Move> LiveVolumeView::moveFor(size_t fresh)
{
    const auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-6; };
    const qreal ratio = devicePixelRatioF();
    const double visibleBars = width() / 2.0 / m_style.pitch + 1;
    // Moved in the window's backing store, the picture must land on whole device pixels
    // of a ground that is the one drawn last.
    if (!isVisible() || !testAttribute(Qt::WA_OpaquePaintEvent) || !whole(ratio) || !barsMoveByWholePixels(ratio)
        || !whole(m_style.pitch * double(fresh)) || double(fresh) >= visibleBars || m_ground.isNull()
        || m_ground.devicePixelRatio() != ratio || m_ground.size() != (QSizeF(size()) * ratio).toSize()
        || !m_lookKnown)
        return std::nullopt;
    Move move;
    move.shift = int(std::lround(m_style.pitch * double(fresh)));
    // Drawn afresh are the columns from the right edge of the newest older bar on, those
    // the centre line would be moved into, those where the ground does not repeat itself
    // after the move, and the first, which the strip's clip keeps free of bars.
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    move.end = int(std::lround(width() / 2.0 - m_style.pitch * double(fresh) + oddShift + m_style.lineWidth / 2));
    if (m_style.centreLine)
        move.end = std::min(move.end, int(std::floor(width() / 2.0)) - move.shift);
    const int bareColumns = int(std::ceil(oddShift));
    const auto [repeatsFrom, repeatsEnd] = groundRepeats(int(std::lround(move.shift * ratio)), int(std::lround(move.end * ratio)));
    move.from = std::max(bareColumns, int(std::ceil(repeatsFrom / ratio)));
    move.end = int(std::floor(repeatsEnd / ratio));
    if (move.end <= move.from)
        return std::nullopt;
    return move;
}

void LiveVolumeView::paintBars(QPainter& painter, double left, double right) const
{
    const double w = width();
    const double h = height();
    const double p = m_style.pitch;
    painter.setRenderHint(QPainter::Antialiasing);
    // Strokes of an odd width sit on whole coordinates; moved by half a pixel each covers
    // whole pixels, so that neighbouring bars stay apart instead of blurring into a band.
    if (std::fmod(m_style.lineWidth, 2.0) == 1.0)
        painter.translate(0.5, 0);
    painter.setPen(QPen(m_look.wave, m_style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // One stroke per bar: the rounding of a bar's ends then does not depend on the bars
    // drawn with it, so a bar moved along is the bar drawn there afresh.
    long k = 0;
    for (auto it = m_points.rbegin(); it != m_points.rend(); ++it, ++k) {
        const double x = w / 2 - p * static_cast<double>(k);
        if (x - m_style.lineWidth > right)
            continue;
        if (x < -m_style.lineWidth || x + m_style.lineWidth < left)
            break;
        const double v = std::min<double>(*it, 0.8);
        const double half = std::max(v * h / 2, m_style.minHalfHeight);
        QPainterPath bar;
        bar.moveTo(0, h / 2 - half);
        bar.lineTo(0, h / 2 + half);
        painter.translate(x, 0);
        painter.drawPath(bar);
        painter.translate(-x, 0);
    }
}

LiveVolumeView::Look LiveVolumeView::currentLook() const
{
    return Look {m_underlay, backgroundColor(), dotColor(), waveColor(),
                 m_style.centreLine ? centreLineColor() : QColor()};
}

void LiveVolumeView::prepareGround()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (!m_lookKnown) {
        const Look look = currentLook();
        m_lookKnown = true;
        if (look != m_look) {
            m_look = look;
            m_ground = QImage();
        }
    }
    if (!m_ground.isNull() && m_ground.size() == pixels && m_ground.devicePixelRatio() == ratio)
        return;
    m_groundRepeats.clear();
    // Drawn as a layer of its own and laid on the underlay, as it would lie on the widget
    // beneath.
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        paintStaticLayer(painter);
    }
    if (!m_look.underlay.isValid()) {
        m_ground = layer;
        return;
    }
    // Opaque, the ground is kept as windows keep theirs, so that drawing it is a copy and
    // the bars blend onto it as they would on the window.
    m_ground = QImage(pixels, testAttribute(Qt::WA_OpaquePaintEvent) ? QImage::Format_RGB32
                                                                       : QImage::Format_ARGB32_Premultiplied);
    m_ground.setDevicePixelRatio(ratio);
    m_ground.fill(m_look.underlay);
    QPainter painter(&m_ground);
    painter.drawImage(0, 0, layer);
}

void LiveVolumeView::paintStaticLayer(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.background);
    painter.drawRoundedRect(rect(), 4, 4);
    painter.setBrush(Qt::NoBrush);

    // Strokes of an odd width sit on whole coordinates; moved by half a pixel each covers
    // whole pixels, so that neighbouring bars stay apart instead of blurring into a band.
    if (std::fmod(m_style.lineWidth, 2.0) == 1.0)
        painter.translate(0.5, 0);
    painter.setPen(QPen(m_look.dots, m_style.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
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

std::pair<int, int> LiveVolumeView::groundRepeats(int shift, int end)
{
    auto found = std::find_if(m_groundRepeats.begin(), m_groundRepeats.end(),
                              [shift](const auto& entry) { return entry.first == shift; });
    if (found == m_groundRepeats.end()) {
        const int columns = std::max(0, m_ground.width() - shift);
        std::vector<bool> repeats(size_t(columns), true);
        for (int y = 0; y < m_ground.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(m_ground.constScanLine(y));
            for (int x = 0; x < columns; ++x)
                if (line[x] != line[x + shift])
                    repeats[size_t(x)] = false;
        }
        m_groundRepeats.emplace_back(shift, std::move(repeats));
        found = std::prev(m_groundRepeats.end());
    }
    const std::vector<bool>& repeats = found->second;
    int last = std::clamp(end, 0, int(repeats.size()));
    while (last > 0 && !repeats[size_t(last - 1)])
        --last;
    int first = last;
    while (first > 0 && repeats[size_t(first - 1)])
        --first;
    return {first, last};
}

void LiveVolumeView::drawArea(QPainter& painter, const QRect& area) const
{
    const qreal ratio = m_ground.devicePixelRatio();
    painter.save();
    painter.setClipRect(area);
    // Opaque, the ground replaces what was there; otherwise it lies on the widget beneath.
    if (testAttribute(Qt::WA_OpaquePaintEvent))
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(area), m_ground,
                      QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The bars are stroked on a layer of their own and laid on the ground, clipped to the
    // strip moved by half a pixel as they were drawn.
    const QRect columns(area.x(), 0, area.width(), height());
    QImage bars((QSizeF(columns.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    bars.setDevicePixelRatio(ratio);
    bars.fill(Qt::transparent);
    {
        QPainter barsPainter(&bars);
        barsPainter.translate(-columns.x(), 0);
        paintBars(barsPainter, columns.left(), columns.left() + columns.width());
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const double oddShift = std::fmod(m_style.lineWidth, 2.0) == 1.0 ? 0.5 : 0.0;
    painter.translate(oddShift, 0);
    painter.setClipRect(rect(), Qt::IntersectClip);
    painter.translate(-oddShift, 0);
    painter.drawImage(QPointF(columns.x(), 0), bars);

    if (m_style.centreLine) {
        painter.setClipRect(area);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.centreLine);
        painter.drawRect(QRectF(width() / 2.0, 0, 1, height()));
    }
    painter.restore();
}

void LiveVolumeView::changeEvent(QEvent* event)
{
    // The colours follow the palette (the veil is light or dark with the window).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_lookKnown = false;
    QWidget::changeEvent(event);
}

void LiveVolumeView::paintEvent(QPaintEvent* event)
{
    prepareGround();
    QPainter painter(this);
    for (const QRect& area : event->region())
        drawArea(painter, area);
}
