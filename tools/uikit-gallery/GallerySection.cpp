#include "Gallery.h"

#include "uikit/Asset.h"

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
    QFont font = heading->font();
    font.setPixelSize(16);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addWidget(content);
    return box;
}

QWidget* captioned(QWidget* sample, const QString& caption)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(sample, 0, Qt::AlignHCenter);
    auto* label = new QLabel(caption);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Asset::Greytone_NormalD6().color());
    label->setPalette(palette);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    return box;
}

} // namespace gallery
