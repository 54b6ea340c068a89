#pragma once

#include "uikit/richtext/MK_DrawContext.h"

#include <QPainter>
#include <QSizeF>

#include <vector>

// One item of a laid-out line: a run of text or an accessory. Items are centred on the
// line's centre line and reach ascentHeight above and descentHeight below it. Qt's y axis
// points down: "above" is towards smaller y.
class MK_Text_Sentence {
public:
    virtual ~MK_Text_Sentence() = default;

    virtual QSizeF size() const = 0;
    virtual double ascentHeight() const = 0;
    virtual double descentHeight() const = 0;
    // Draws the item with its left edge at x and the line's centre line at y.
    virtual void draw(QPainter& painter, double x, double y, MK_DrawContext& context) const = 0;
    virtual bool isAccessory() const = 0;
};
