/*
 * Helpers shared by every gallery section. section stacks a 16 px bold heading over its content.
 * grid returns a sample grid, optionally on a filled card with 12 px margins. captioned centres a
 * sample above a 10 px caption in a muted colour.
 */
#include "Gallery.h"

#include "uikit/Asset.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace gallery {

QWidget* section(const QString& title, QWidget* content)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = new QLabel(title);
    heading->setFont(pixelFont(16, true));
    layout->addWidget(heading);
    layout->addWidget(content);
    return box;
}

QFont pixelFont(int size, bool bold)
{
    QFont font;
    // Pixel size rather than point size, so text takes the same number of logical pixels whatever
    // the screen's dots per inch.
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

QGridLayout* grid(QWidget* holder, bool whiteCard)
{
    if (whiteCard) {
        // Without autoFillBackground, the palette's Window colour set next would not be painted
        // behind the card.
        holder->setAutoFillBackground(true);
        QPalette palette = holder->palette();
        palette.setColor(QPalette::Window, Asset::Greytone_Normal().color());
        holder->setPalette(palette);
    }
    auto* layout = new QGridLayout(holder);
    const int margin = whiteCard ? 12 : 0;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(10);
    return layout;
}

QWidget* captioned(QWidget* sample, const QString& caption)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(sample, 0, Qt::AlignHCenter);
    auto* label = new QLabel(caption);
    label->setFont(pixelFont(10));
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Asset::Greytone_NormalD6().color());
    label->setPalette(palette);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    return box;
}

} // namespace gallery
