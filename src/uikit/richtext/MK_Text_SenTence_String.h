#pragma once

#include "uikit/richtext/MK_Text_Sentence.h"
#include "uikit/text/AttributedString.h"

// A run of text on a line, as wide as its characters together and as tall as the tallest.
class MK_Text_SenTence_String : public MK_Text_Sentence {
public:
    MK_Text_SenTence_String(AttributedString str, QSizeF size);

    AttributedString str;
    QSizeF m_size;

    // Adds a character measured at `size` to the end of the run.
    void append(const AttributedString& character, QSizeF size);

    QSizeF size() const override { return m_size; }
    double ascentHeight() const override { return m_size.height() / 2; }
    double descentHeight() const override { return m_size.height() / 2; }
    void draw(QPainter& painter, double x, double y, MK_DrawContext& context) const override;
    bool isAccessory() const override { return false; }
};
