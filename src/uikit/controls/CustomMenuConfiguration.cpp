/*
 * Supplies fixed layout values for Plenfold menus. Its colours come from the asset catalogue, so a
 * missing colour name stops the program on the first call that reads it.
 */
#include "uikit/controls/CustomMenuConfiguration.h"

#include "uikit/Asset.h"

#include <QApplication>

qreal CustomMenuConfiguration::titleBottomSpace() const { return 0; }

std::optional<QFont> CustomMenuConfiguration::titleFont() const
{
    // The application font's family and style are kept and only the pixel size is fixed, so the
    // title does not follow the font's point size.
    QFont font = QApplication::font();
    font.setPixelSize(14);
    return font;
}

// Each ColorAsset caches its colour after its first lookup, so repeated calls to these getters do
// not go back to the catalogue.
QColor CustomMenuConfiguration::titleColor() const { return Asset::Greytone_NormalD7().color(); }
QColor CustomMenuConfiguration::backgroundColor() const { return Asset::Greytone_NormalD1().color(); }
qreal CustomMenuConfiguration::cornerRadius() const { return 8; }
bool CustomMenuConfiguration::hasShadow() const { return true; }
bool CustomMenuConfiguration::appearsBelowSender() const { return true; }
Plenfold::Position CustomMenuConfiguration::appearancePosition() const { return Plenfold::Position::rightTop; }
Plenfold::EdgeInsets CustomMenuConfiguration::contentEdgeInsets() const { return {0, 8, 0, 8}; }
std::optional<qreal> CustomMenuConfiguration::maximumContentHeight() const { return std::nullopt; }
QColor CustomMenuConfiguration::separatorColor() const { return Asset::Lighttrans_Alpha_8().color(); }
Plenfold::Padding::Horizontal CustomMenuConfiguration::separatorHorizontalPadding() const { return {8, 8}; }
bool CustomMenuConfiguration::rememberSelection() const { return true; }
qreal CustomMenuConfiguration::menuItemHeight() const { return 24; }
QColor CustomMenuConfiguration::menuItemHoverBackgroundColor() const { return Asset::Greytone_NormalD3().color(); }
Plenfold::EdgeInsets CustomMenuConfiguration::menuItemHoverEdgeInsets() const { return {0, 4, 0, 4}; }
qreal CustomMenuConfiguration::menuItemHoverCornerRadius() const { return 6; }
