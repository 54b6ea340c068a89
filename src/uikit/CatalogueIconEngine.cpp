/*
 * Renders one SVG through a QSvgRenderer that clones share, so QIcon copies draw from a single
 * parsed picture. A pixmap is made by asking actualSize() for the fitted logical size, filling a
 * transparent pixmap of that size times the scale, and calling paint() into it.
 */
#include "uikit/CatalogueIconEngine.h"

#include <QPainter>
#include <QPixmap>

CatalogueIconEngine::CatalogueIconEngine(const QString& path)
    : m_renderer(std::make_shared<QSvgRenderer>(path))
{
}

void CatalogueIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    if (!m_renderer->isValid())
        return;
    painter->save();
    // save/restore keeps this opacity change from leaking into the caller's later drawing.
    if (mode == QIcon::Disabled)
        painter->setOpacity(painter->opacity() * 0.4);
    m_renderer->render(painter, QRectF(rect));
    painter->restore();
}

QSize CatalogueIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    // A vector picture scales without loss: fill the asked size, keeping its shape.
    QSize natural = m_renderer->defaultSize();
    if (natural.isEmpty())
        return {};
    // A 24 x 16 picture asked for 32 x 32 gives 32 x 21; the result can also be larger than the
    // picture's own size.
    return natural.scaled(size, Qt::KeepAspectRatio);
}

QPixmap CatalogueIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap CatalogueIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    const QSize logical = actualSize(size, mode, state);
    if (logical.isEmpty())
        return {};
    // At scale 2, a logical size of 32 x 21 gives a 64 x 42 pixel map that still paints as 32 x
    // 21.
    QPixmap pixmap(logical * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(&painter, QRect(QPoint(0, 0), logical), mode, state);
    return pixmap;
}

QList<QSize> CatalogueIconEngine::availableSizes(QIcon::Mode, QIcon::State)
{
    if (!m_renderer->isValid())
        return {};
    return {m_renderer->defaultSize()};
}

QString CatalogueIconEngine::key() const
{
    return QStringLiteral("CatalogueIconEngine");
}

QIconEngine* CatalogueIconEngine::clone() const
{
    return new CatalogueIconEngine(*this);
}

bool CatalogueIconEngine::isNull()
{
    return !m_renderer->isValid();
}
