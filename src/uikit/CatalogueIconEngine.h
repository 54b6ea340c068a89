#pragma once

#include <QIconEngine>
#include <QSvgRenderer>

#include <memory>

// Draws one SVG image of the catalogue at any size, sharp at every pixel ratio. Its
// only available size is the picture's own (logical) size, as a vector image has no
// other; a disabled icon is drawn at reduced opacity.
class CatalogueIconEngine : public QIconEngine {
public:
    explicit CatalogueIconEngine(const QString& path);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine* clone() const override;
    bool isNull() override;

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
};
