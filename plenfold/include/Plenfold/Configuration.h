#pragma once

#include <Plenfold/Alignment.h>
#include <Plenfold/EdgeInsets.h>
#include <Plenfold/Padding.h>
#include <Plenfold/PlenfoldExport.h>
#include <Plenfold/Position.h>

#include <QColor>
#include <QFont>

#include <optional>

namespace Plenfold {

// Everything a menu looks like and where it opens. The menu, its window and its
// views keep the object they were given and read a property each time they need it,
// so a configuration that answers differently later is seen on the next read.
// Lengths are device-independent pixels, durations seconds.
class PLENFOLD_EXPORT Configuration {
public:
    virtual ~Configuration();

    virtual qreal titleBottomSpace() const = 0;
    virtual std::optional<QFont> titleFont() const = 0;
    virtual QColor titleColor() const = 0;
    virtual QColor backgroundColor() const = 0;
    virtual qreal cornerRadius() const = 0;
    virtual bool hasShadow() const = 0;
    virtual bool appearsBelowSender() const = 0;
    virtual Position appearancePosition() const = 0;
    virtual qreal presentingOffset() const = 0;
    virtual double animationDuration() const = 0;
    virtual EdgeInsets contentEdgeInsets() const = 0;
    virtual std::optional<qreal> maximumContentHeight() const = 0;
    virtual QColor separatorColor() const = 0;
    virtual qreal separatorThickness() const = 0;
    virtual Padding::Horizontal separatorHorizontalPadding() const = 0;
    virtual Padding::Vertical separatorVerticlaPadding() const = 0;
    virtual bool rememberSelection() const = 0;
    virtual Alignment textAlignment() const = 0;
    virtual Alignment iconAlignment() const = 0;
    virtual std::optional<QFont> menuItemFont() const = 0;
    virtual qreal menuItemHeight() const = 0;
    virtual QColor menuItemHoverBackgroundColor() const = 0;
    virtual QColor menuItemTextColor() const = 0;
    virtual QColor menuItemHoverTextColor() const = 0;
    virtual qreal menuItemHoverCornerRadius() const = 0;
    virtual EdgeInsets menuItemHoverEdgeInsets() const = 0;
    virtual QColor menuItemCheckmarkColor() const = 0;
    virtual QColor menuItemHoverCheckmarkColor() const = 0;
    virtual qreal menuItemCheckmarkHeight() const = 0;
    virtual qreal menuItemCheckmarkThikness() const = 0;
    virtual qreal menuItemHorizontalSpacing() const = 0;
    virtual std::optional<qreal> menuItemImageHeight() const = 0;
    virtual std::optional<QColor> menuItemImageTintColor() const = 0;
    virtual std::optional<QColor> menuItemHoverImageTintColor() const = 0;
    virtual double menuItemHoverAnimationDuration() const = 0;
};

} // namespace Plenfold
