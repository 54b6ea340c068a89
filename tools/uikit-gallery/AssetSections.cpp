/*
 * Builds the gallery's colour and image pages from the asset catalogue. Each entry becomes a
 * fixed-size tile, captioned by its name through captioned, placed seven to a row in a layout from
 * grid and wrapped by section under a heading that carries the count. Swatch paints one colour
 * over a checkerboard. ImageTile paints one image at the default size of its SVG, on a light or
 * dark rounded tile.
 */
#include "Gallery.h"

#include "uikit/Asset.h"
#include "uikit/AssetCatalogue.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace gallery {
namespace {

// A swatch over a checkerboard, so that the alpha of translucent colours shows.
class Swatch : public QWidget {
public:
    explicit Swatch(QColor color)
        : m_color(color)
    {
        setFixedSize(164, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()).adjusted(.5, .5, -.5, -.5), 6, 6);
        p.setClipPath(clip);
        // Checkerboard of 8 px squares: the parity of (x + y) / 8 alternates grey and white, so
        // the square at (8, 0) is grey and the one at (8, 8) is white.
        for (int y = 0; y < height(); y += 8)
            for (int x = 0; x < width(); x += 8)
                p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(0xCC, 0xCC, 0xCC) : Qt::white);
        // The colour is filled over the checkerboard and inside the clip, so a translucent colour
        // blends with the squares and keeps the rounded corners.
        p.fillRect(rect(), m_color);
        p.setClipping(false);
        p.setPen(QColor(0, 0, 0, 40));
        // The outline is drawn after clipping is turned off, so the whole stroke of the rounded
        // path shows and is not cut in half at its edge.
        p.drawPath(clip);
    }

private:
    QColor m_color;
};

// An image at its own size (large pictures scaled down to fit), on a light tile, or a
// dark one for the white glyphs of the floating window.
class ImageTile : public QWidget {
public:
    explicit ImageTile(const ImageAsset& asset)
        : m_icon(asset.image())
        , m_dark(asset.name().startsWith("floating_"))
    {
        // The natural size comes from the SVG file's default size, not from the icon.
        m_size = QSvgRenderer(AssetCatalogue::shared().imagePath(asset.name())).defaultSize();
        // Only shrinks. boundedTo caps the box at 156×92 and KeepAspectRatio fits the image inside
        // it, so 312×92 becomes 156×46 while 40×40 stays 40×40.
        m_size = m_size.scaled(m_size.boundedTo(QSize(156, 92)), Qt::KeepAspectRatio);
        setFixedSize(164, 100);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_dark ? QColor(0x2B, 0x2E, 0x35) : QColor(Qt::white));
        p.drawRoundedRect(rect(), 8, 8);
        // Centres the image in the 164×100 tile.
        const QRect target(QPoint((width() - m_size.width()) / 2, (height() - m_size.height()) / 2), m_size);
        m_icon.paint(&p, target);
    }

private:
    QIcon m_icon;
    bool m_dark;
    QSize m_size;
};

} // namespace

QWidget* colorsSection()
{
    auto* holder = new QWidget;
    QGridLayout* layout = grid(holder);
    int i = 0;
    for (const ColorAsset* entry : Asset::allColors()) {
        // Entry i goes to row i / 7 and column i % 7; entry 9, for example, lands in row 1, column
        // 2.
        layout->addWidget(captioned(new Swatch(entry->color()), entry->name()), i / 7, i % 7);
        ++i;
    }
    // After the loop, i equals the number of colours shown, so the heading states the count.
    return section(QStringLiteral("颜色 Colours (%1)").arg(i), holder);
}

QWidget* imagesSection()
{
    auto* holder = new QWidget;
    QGridLayout* layout = grid(holder);
    int i = 0;
    for (const ImageAsset* entry : Asset::allImages()) {
        layout->addWidget(captioned(new ImageTile(*entry), entry->name()), i / 7, i % 7);
        ++i;
    }
    // As above, the heading shows the number of images.
    return section(QStringLiteral("图片 Images (%1)").arg(i), holder);
}

} // namespace gallery
