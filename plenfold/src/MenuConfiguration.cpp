/*
 * Supplies fixed default values for each configuration setting: a green background with white
 * text, light fonts based on the application font, square full-row highlights, 0.15 s animations
 * and remembered selections. Colours and fonts are built fresh on each call.
 */
#include <Plenfold/MenuConfiguration.h>

#include <QGuiApplication>

namespace Plenfold {

namespace {

// Scales each 0–255 channel to 0–1, fully opaque: 84 becomes about 0.329.
QColor calibrated(int red, int green, int blue)
{
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}

QFont lightSystemFont(int pixelSize)
{
    // Starts from the application's font so the family follows the platform; only the pixel size
    // and the weight change.
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Light);
    return font;
}

} // namespace

MenuConfiguration::MenuConfiguration() = default;
MenuConfiguration::~MenuConfiguration() = default;

qreal MenuConfiguration::titleBottomSpace() const { return 8; }
// Because a font is always returned, the content's fallback to the widget font is never used.
std::optional<QFont> MenuConfiguration::titleFont() const { return lightSystemFont(18); }
QColor MenuConfiguration::titleColor() const { return Qt::white; }
QColor MenuConfiguration::backgroundColor() const { return calibrated(84, 181, 146); }
qreal MenuConfiguration::cornerRadius() const { return 5; }
bool MenuConfiguration::hasShadow() const { return true; }
bool MenuConfiguration::appearsBelowSender() const { return true; }
Position MenuConfiguration::appearancePosition() const { return Position::rightBottom; }
qreal MenuConfiguration::presentingOffset() const { return 0; }
// Used for both the fade in and the fade out of the menu window.
double MenuConfiguration::animationDuration() const { return 0.15; }
EdgeInsets MenuConfiguration::contentEdgeInsets() const { return {16, 16, 16, 16}; }
// No maximum: the list is shown at its natural height with scrolling off.
std::optional<qreal> MenuConfiguration::maximumContentHeight() const { return std::nullopt; }
QColor MenuConfiguration::separatorColor() const { return calibrated(76, 161, 132); }
qreal MenuConfiguration::separatorThickness() const { return 1; }
Padding::Horizontal MenuConfiguration::separatorHorizontalPadding() const { return {16, 16}; }
Padding::Vertical MenuConfiguration::separatorVerticlaPadding() const { return {4, 4}; }
// On: rows get a check mark slot and the selected row keeps its hover colours.
bool MenuConfiguration::rememberSelection() const { return true; }
Alignment MenuConfiguration::textAlignment() const { return Alignment::left; }
Alignment MenuConfiguration::iconAlignment() const { return Alignment::left; }
std::optional<QFont> MenuConfiguration::menuItemFont() const { return lightSystemFont(14); }
qreal MenuConfiguration::menuItemHeight() const { return 40; }
// The same colour as the separators.
QColor MenuConfiguration::menuItemHoverBackgroundColor() const { return calibrated(76, 161, 132); }
QColor MenuConfiguration::menuItemHoverTextColor() const { return Qt::white; }
// With zero insets and a zero corner radius, the highlight is a plain rectangle filling the whole
// row.
EdgeInsets MenuConfiguration::menuItemHoverEdgeInsets() const { return EdgeInsets::zero(); }
qreal MenuConfiguration::menuItemHoverCornerRadius() const { return 0; }
QColor MenuConfiguration::menuItemTextColor() const { return Qt::white; }
QColor MenuConfiguration::menuItemCheckmarkColor() const { return Qt::white; }
QColor MenuConfiguration::menuItemHoverCheckmarkColor() const { return Qt::white; }
// The check mark widget is this many pixels square, inside the 40-pixel row.
qreal MenuConfiguration::menuItemCheckmarkHeight() const { return 32; }
qreal MenuConfiguration::menuItemCheckmarkThikness() const { return 1; }
qreal MenuConfiguration::menuItemHorizontalSpacing() const { return 8; }
std::optional<qreal> MenuConfiguration::menuItemImageHeight() const { return 24; }
std::optional<QColor> MenuConfiguration::menuItemImageTintColor() const { return QColor(Qt::white); }
std::optional<QColor> MenuConfiguration::menuItemHoverImageTintColor() const { return QColor(Qt::white); }
// Converted to 150 ms for each hover fill change.
double MenuConfiguration::menuItemHoverAnimationDuration() const { return 0.15; }

} // namespace Plenfold
