#pragma once

#include "uikit/text/AttributedString.h"

#include <QPointF>

#include <memory>
#include <optional>

class MK_Label;
class MK_TapStringAttr;

// Presses and releases on a label's tappable ranges. A press shows the range's highlight
// over a saved copy of the text; the release puts the copy back and, when it lands on the
// same target, clicks it once on the main thread.
class MK_TapManager {
public:
    std::shared_ptr<MK_TapStringAttr> currentTapAtt;
    std::optional<AttributedString> currentAttStr;

    // Points are measured from the label's top left.
    void press(MK_Label& label, QPointF point);
    void release(MK_Label& label, QPointF point);
};
