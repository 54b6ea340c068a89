/*
 * Measures one character with the font of its own attributes, falling back to the default font.
 */
#include "uikit/richtext/MK_QtTextMeasurer.h"

#include <QFontMetricsF>

QSizeF MK_QtTextMeasurer::measure(const AttributedString& character) const
{
    // An empty text takes no room, and the zero size avoids reading attributes at position 0.
    if (character.isEmpty())
        return {0, 0};
    const QFont font = character.attributesAt(0).effectiveFont(AttributedString::defaultFont());
    const QFontMetricsF metrics(font);
    return {metrics.horizontalAdvance(character.string()), metrics.height()};
}
