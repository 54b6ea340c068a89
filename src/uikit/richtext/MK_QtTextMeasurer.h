#pragma once

#include "uikit/richtext/MK_TextMeasurer.h"

// Measures with the font the character's attributes give (kern and expansion included):
// its advance and the font's line height. Safe on any thread.
class MK_QtTextMeasurer : public MK_TextMeasurer {
public:
    QSizeF measure(const AttributedString& character) const override;
    bool isCacheable() const override { return true; }
};
