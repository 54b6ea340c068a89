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
    // Widens the run for a character whose text the owner adds later.
    void grow(QSizeF size);

    QSizeF size() const override { return m_size; }
    double ascentHeight() const override { return m_size.height() / 2; }
    double descentHeight() const override { return m_size.height() / 2; }
    void draw(QPainter& painter, double x, double y, MK_DrawContext& context) const override;

    // The run's attributes when it is drawn as plain glyphs: one run of attributes, one
    // font and colour, nothing drawn beside the glyphs, no right-to-left text. Such runs
    // with equal attributes side by side on a line may be drawn together.
    const TextAttributes* plainAttributes() const;
    // Draws plain text with its left edge at x and its centre line at y.
    static void drawPlain(QPainter& painter, const QString& text, const TextAttributes& attributes, double x,
                          double y);
    bool isAccessory() const override { return false; }
};
