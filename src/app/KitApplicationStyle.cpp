/*
 * Replaces one standard icon, the horizontal extension arrow, with the toolkit's built-in pictures
 * read directly as PNG; every other icon and all drawing come from the base proxy style.
 */
#include "app/KitApplicationStyle.h"

#include <QApplication>
#include <QImageReader>
#include <QPixmap>
#include <QStyleOption>

namespace {

// Read as PNG only: no plugin is asked.
void addPng(QIcon& icon, const QString& path)
{
    // With the format named and auto-detection off, the reader decodes PNG without asking any
    // other plugin; a missing or unreadable file adds nothing.
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull())
        icon.addPixmap(QPixmap::fromImage(image));
}

} // namespace

KitApplicationStyle::KitApplicationStyle() = default;

QIcon KitApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                        const QWidget* widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The direction comes from the option when one is given, else from the application's layout.
    const bool rightToLeft = option != nullptr ? option->direction == Qt::RightToLeft : QApplication::isRightToLeft();
    // The toolkit's own pictures of the arrow, in the sizes it has them.
    const QString stem = rightToLeft ? QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-rtl-")
                                     : QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-");
    QIcon icon;
    for (const int size : {8, 16, 32})
        addPng(icon, stem + QString::number(size) + QStringLiteral(".png"));
    // If none of the three sizes loaded, the base style's icon is used.
    return icon.isNull() ? QProxyStyle::standardIcon(standardIcon, option, widget) : icon;
}

void KitApplicationStyle::install()
{
    // QApplication takes ownership of the style.
    QApplication::setStyle(new KitApplicationStyle());
}
