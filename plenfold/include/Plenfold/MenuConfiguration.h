/*
 * The built-in look, as one concrete Configuration that overrides every getter the base declares,
 * so a plain MenuConfiguration can be handed to a Menu as its shared configuration without further
 * code. The Menu, its window and its views call these getters as they draw and place the menu, and
 * a subclass that overrides a few gets the built-in answer from all the rest.
 */
#pragma once

#include <Plenfold/Configuration.h>

namespace Plenfold {

// The built-in look. Programs change single values by subclassing and overriding
// the getters they care about; every getter returns its own constant and none is
// derived from another, so overriding one leaves all others as they are.
class PLENFOLD_EXPORT MenuConfiguration : public Configuration {
public:
    MenuConfiguration();
    ~MenuConfiguration() override;

    qreal titleBottomSpace() const override;
    std::optional<QFont> titleFont() const override;
    QColor titleColor() const override;
    QColor backgroundColor() const override;
    qreal cornerRadius() const override;
    bool hasShadow() const override;
    bool appearsBelowSender() const override;
    Position appearancePosition() const override;
    qreal presentingOffset() const override;
    double animationDuration() const override;
    EdgeInsets contentEdgeInsets() const override;
    std::optional<qreal> maximumContentHeight() const override;
    QColor separatorColor() const override;
    qreal separatorThickness() const override;
    Padding::Horizontal separatorHorizontalPadding() const override;
    // The name keeps the base class's spelling: an override spelled "Vertical" would match no base
    // getter and fail to compile because of override.
    Padding::Vertical separatorVerticlaPadding() const override;
    bool rememberSelection() const override;
    Alignment textAlignment() const override;
    Alignment iconAlignment() const override;
    std::optional<QFont> menuItemFont() const override;
    qreal menuItemHeight() const override;
    QColor menuItemHoverBackgroundColor() const override;
    QColor menuItemHoverTextColor() const override;
    EdgeInsets menuItemHoverEdgeInsets() const override;
    qreal menuItemHoverCornerRadius() const override;
    QColor menuItemTextColor() const override;
    QColor menuItemCheckmarkColor() const override;
    QColor menuItemHoverCheckmarkColor() const override;
    qreal menuItemCheckmarkHeight() const override;
    // Spelled as in Configuration; correcting it here alone would break the override.
    qreal menuItemCheckmarkThikness() const override;
    qreal menuItemHorizontalSpacing() const override;
    std::optional<qreal> menuItemImageHeight() const override;
    std::optional<QColor> menuItemImageTintColor() const override;
    std::optional<QColor> menuItemHoverImageTintColor() const override;
    double menuItemHoverAnimationDuration() const override;
};

} // namespace Plenfold
