/*
 * Holds the per-run attribute set of attributed strings: merging one set into another, comparing
 * sets, and turning a set into a Qt font and character format. charFormat first resolves the font
 * through effectiveFont, then adds colours, link, lines, outline and baseline shift. Paragraph
 * style and objects take part in merging and equality but not in the format.
 */
#include "uikit/text/TextAttributes.h"

#include <QFontMetricsF>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// An unset value in `from` never clears a value that is set in `into`.
template <class T>
void take(std::optional<T>& into, const std::optional<T>& from)
{
    if (from)
        into = from;
}

QTextCharFormat::UnderlineStyle underlineFor(int style)
{
    // Only the pattern bits are read. With no pattern, single, thick and double all map to a
    // single underline, and 0x201 maps to a dashed underline.
    switch (style & 0xF00) {
    case TextAttributes::PatternDot:
        return QTextCharFormat::DotLine;
    case TextAttributes::PatternDash:
        return QTextCharFormat::DashUnderline;
    case TextAttributes::PatternDashDot:
        return QTextCharFormat::DashDotLine;
    case TextAttributes::PatternDashDotDot:
        return QTextCharFormat::DashDotDotLine;
    default:
        return QTextCharFormat::SingleUnderline;
    }
}

} // namespace

void TextAttributes::merge(const TextAttributes& other)
{
    take(font, other.font);
    take(foregroundColor, other.foregroundColor);
    take(backgroundColor, other.backgroundColor);
    take(link, other.link);
    take(obliqueness, other.obliqueness);
    take(kern, other.kern);
    take(expansion, other.expansion);
    take(underlineStyle, other.underlineStyle);
    take(underlineColor, other.underlineColor);
    take(strikethroughStyle, other.strikethroughStyle);
    take(strikethroughColor, other.strikethroughColor);
    take(strokeColor, other.strokeColor);
    take(strokeWidth, other.strokeWidth);
    take(baselineOffset, other.baselineOffset);
    take(paragraphStyle, other.paragraphStyle);
    // Objects under the same key are overwritten by `other`, while keys that only this set has are
    // kept.
    for (auto it = other.objects.begin(); it != other.objects.end(); ++it)
        objects.insert(it.key(), it.value());
}

bool TextAttributes::operator==(const TextAttributes& other) const
{
    // Feeds coalesce, so every field, the objects included, decides whether neighbouring runs
    // merge.
    return font == other.font && foregroundColor == other.foregroundColor && backgroundColor == other.backgroundColor
        && link == other.link && obliqueness == other.obliqueness && kern == other.kern
        && expansion == other.expansion && underlineStyle == other.underlineStyle
        && underlineColor == other.underlineColor && strikethroughStyle == other.strikethroughStyle
        && strikethroughColor == other.strikethroughColor && strokeColor == other.strokeColor
        && strokeWidth == other.strokeWidth && baselineOffset == other.baselineOffset
        && paragraphStyle == other.paragraphStyle && objects == other.objects;
}

QFont TextAttributes::effectiveFont(const QFont& baseFont) const
{
    QFont result = font.value_or(baseFont);
    // Qt draws no synthetic slant at an arbitrary angle; any slant reads as italic.
    if (obliqueness && *obliqueness != 0)
        result.setItalic(true);
    // The stretch is 100·e^expansion: 0.1 gives 110.5, which rounds to 111. It is kept within
    // 1..4000.
    if (expansion && *expansion != 0)
        result.setStretch(std::clamp(int(std::lround(100 * std::exp(*expansion))), 1, 4000));
    // Unlike the other fields, a kern of 0 is still applied.
    if (kern)
        result.setLetterSpacing(QFont::AbsoluteSpacing, *kern);
    return result;
}

QTextCharFormat TextAttributes::charFormat(const QFont& baseFont) const
{
    QTextCharFormat format;
    const QFont f = effectiveFont(baseFont);
    // FontPropertiesAll makes every property of the resolved font replace the format's own.
    format.setFont(f, QTextCharFormat::FontPropertiesAll);
    if (foregroundColor)
        format.setForeground(*foregroundColor);
    if (backgroundColor)
        format.setBackground(*backgroundColor);
    if (link) {
        format.setAnchor(true);
        format.setAnchorHref(link->toString());
    }
    if (underlineStyle && *underlineStyle != None) {
        format.setUnderlineStyle(underlineFor(*underlineStyle));
        if (underlineColor)
            format.setUnderlineColor(*underlineColor);
    }
    if (strikethroughStyle && *strikethroughStyle != None)
        format.setFontStrikeOut(true);
    if (strokeWidth && *strokeWidth != 0) {
        // With a 12-pixel font, a strokeWidth of 3 gives a pen 0.36 pixels wide. Without a pixel
        // size, the metric height stands in for the size.
        const double size = f.pixelSize() > 0 ? f.pixelSize() : QFontMetricsF(f).height();
        // The outline colour falls back from the stroke colour to the text colour, and then to
        // black.
        const QColor outline = strokeColor.value_or(foregroundColor.value_or(QColor(Qt::black)));
        format.setTextOutline(QPen(outline, std::abs(*strokeWidth) / 100.0 * size));
        if (*strokeWidth > 0)
            format.setForeground(Qt::transparent);
    }
    if (baselineOffset && *baselineOffset != 0) {
        // Qt takes the offset in percent of the font's height.
        const double height = QFontMetricsF(f).height();
        // An offset of 3.5 on a font 14 high becomes 25 percent.
        if (height > 0)
            format.setBaselineOffset(*baselineOffset / height * 100.0);
    }
    return format;
}
