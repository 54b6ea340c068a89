#pragma once

#include "uikit/richtext/MK_Text_Sentence.h"
#include "uikit/text/AttributedString.h"

#include <QPointF>

#include <memory>
#include <optional>
#include <vector>


// One laid-out line. Qt's y axis points down: lineStartCenterPoint.y is the distance of
// the line's centre from the top of the box, and the items' centre line lies centerOff
// below it (centerOff is half of ascent minus descent).
class MK_TextLine {
public:
    std::vector<std::shared_ptr<MK_Text_Sentence>> sentenceArr;
    QPointF lineStartCenterPoint;
    double lineHeight = 0;
    double centerOff = 0;
    double xOff = 0;

    // The centre line the items are drawn on.
    double itemsCenterY() const { return lineStartCenterPoint.y() + centerOff; }

    // The character (grapheme) of text drawn under x, or nothing over an accessory or past the
    // items. Each item covers its span from its left edge (exclusive) to its right edge
    // (inclusive).
    std::optional<AttributedString> attributedCharacter(double x) const;
};
