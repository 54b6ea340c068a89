#pragma once

#include <Plenfold/MenuConfiguration.h>

// The application's look for Plenfold menus: dark rounded box, compact 24-point rows
// with an inset rounded highlight, opening above the sender.
class CustomMenuConfiguration : public Plenfold::MenuConfiguration {
public:
    qreal titleBottomSpace() const override;
    std::optional<QFont> titleFont() const override;
    QColor titleColor() const override;
    QColor backgroundColor() const override;
    qreal cornerRadius() const override;
    bool hasShadow() const override;
    bool appearsBelowSender() const override;
    Plenfold::Position appearancePosition() const override;
    Plenfold::EdgeInsets contentEdgeInsets() const override;
    std::optional<qreal> maximumContentHeight() const override;
    QColor separatorColor() const override;
    Plenfold::Padding::Horizontal separatorHorizontalPadding() const override;
    bool rememberSelection() const override;
    qreal menuItemHeight() const override;
    QColor menuItemHoverBackgroundColor() const override;
    Plenfold::EdgeInsets menuItemHoverEdgeInsets() const override;
    qreal menuItemHoverCornerRadius() const override;
};
