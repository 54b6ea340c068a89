#pragma once

#include "uikit/text/AttributedString.h"

#include <QSizeF>

// Measures one character (one grapheme) of a text with its attributes. The layout asks
// it for every character; tests give it fixed sizes.
class MK_TextMeasurer {
public:
    virtual ~MK_TextMeasurer() = default;
    virtual QSizeF measure(const AttributedString& character) const = 0;
    // True when the size depends on nothing but the character and its attributes, so
    // that one layout may measure a repeated character once.
    virtual bool isCacheable() const { return false; }
};
