/*
 * Measures the box that formatted text takes when wrapped to a width and cut off at a height,
 * using Qt's QTextLayout, and shortens text with an ellipsis until it fits. The overloads taking a
 * plain string with a format or a font build an AttributedText and call the attributed
 * sizeForWidth, which holds the layout loop. Truncation calls fits repeatedly, and each call runs
 * two full layouts.
 */
#include "foundation/Geometrics.h"

#include "foundation/log/LogHelper.h"

#include <QTextLine>
#include <QTextOption>

#include <algorithm>

namespace {

// Text layout works in fixed point; anything wider than this is "no limit" in practice.
constexpr double kLayoutLimit = 1.0e7;

// The single Unicode horizontal ellipsis character, which takes one UTF-16 unit.
const QChar kEllipsis(0x2026);

Geometrics::AttributedText fromAttributes(const QString& text, const QTextCharFormat& attributes)
{
    Geometrics::AttributedText attributed;
    attributed.text = text;
    attributed.font = attributes.font();
    // One format range covering the whole text, counted in UTF-16 units.
    attributed.formats.append({0, int(text.size()), attributes});
    return attributed;
}

bool fits(const Geometrics::AttributedText& text, double width, double height)
{
    // With unbounded width nothing wraps, so the first test requires the widest hard line within
    // the height to fit the width; the second requires the text wrapped at that width to fit the
    // height.
    return Geometrics::widthForHeight(text, height) <= width && Geometrics::heightForWidth(text, width) <= height;
}

} // namespace

QFont Geometrics::systemFont(int pixelSize)
{
    // A default font with only its pixel size changed.
    QFont font;
    font.setPixelSize(pixelSize);
    return font;
}

QSizeF Geometrics::sizeForWidth(const AttributedText& attributed, double width, double height)
{
    if (attributed.text.isEmpty())
        return {0, 0};
    QString text = attributed.text;
    // A final line break opens an empty line that takes no room of its own.
    if (text.endsWith('\n'))
        text.chop(1);
    // QTextLayout lays out one paragraph, so newlines become line separators to force breaks
    // within it.
    text.replace('\n', QChar::LineSeparator);

    QTextLayout layout(text, attributed.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(attributed.formats);

    // Negative sizes clamp to 0 and larger ones to the layout limit.
    const double lineWidth = std::clamp(width, 0.0, kLayoutLimit);
    const double maxHeight = std::clamp(height, 0.0, kLayoutLimit);
    double usedHeight = 0;
    double usedWidth = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        // Lines below the box are not laid out, as in a container of that height.
        if (usedHeight > 0 && usedHeight + line.height() > maxHeight)
            break;
        line.setPosition({0, usedHeight});
        usedHeight += line.height();
        usedWidth = std::max(usedWidth, double(line.naturalTextWidth()));
    }
    layout.endLayout();
    // Width is capped at the line width, since a line's natural width can exceed it.
    return {std::min(usedWidth, lineWidth), usedHeight};
}

double Geometrics::heightForWidth(const AttributedText& text, double width)
{
    return sizeForWidth(text, width, kUnbounded).height();
}

double Geometrics::widthForHeight(const AttributedText& text, double height)
{
    return sizeForWidth(text, kUnbounded, height).width();
}

Geometrics::AttributedText Geometrics::attributedStringTruncatedToWidth(const AttributedText& text, double width,
                                                                        double height)
{
    // Text under three UTF-16 units is returned unchanged even if it does not fit.
    if (text.text.size() < 3 || fits(text, width, height))
        return text;
    AttributedText copy = text;
    auto clampFormats = [&copy] {
        // The ellipsis sits where the replaced character was, so it keeps that format.
        QList<QTextLayout::FormatRange> kept;
        for (auto range : copy.formats) {
            if (range.start >= copy.text.size())
                continue;
            // Ranges past the new end are dropped and others are shortened: start 4, length 3 on
            // six units becomes length 2.
            range.length = std::min(range.start + range.length, int(copy.text.size())) - range.start;
            kept.append(range);
        }
        copy.formats = kept;
    };
    auto dropLast = [&copy] {
        copy.text.chop(1);
        // Never leave half of a surrogate pair behind.
        if (!copy.text.isEmpty() && copy.text.back().isHighSurrogate())
            copy.text.chop(1);
    };
    dropLast();
    copy.text += kEllipsis;
    clampFormats();
    // Each pass removes one more character before the ellipsis, so "abcdef" goes to "abcde…", then
    // "abcd…"; it stops once it fits or only the ellipsis is left.
    while (!fits(copy, width, height) && copy.text.size() > 1) {
        copy.text.chop(1); // the ellipsis
        dropLast();
        copy.text += kEllipsis;
        clampFormats();
    }
    return copy;
}

QSizeF Geometrics::sizeForWidth(const QString& text, double width, double height, const QTextCharFormat& attributes)
{
    return sizeForWidth(fromAttributes(text, attributes), width, height);
}

double Geometrics::heightForWidth(const QString& text, double width, const QTextCharFormat& attributes)
{
    return sizeForWidth(text, width, kUnbounded, attributes).height();
}

double Geometrics::widthForHeight(const QString& text, double height, const QTextCharFormat& attributes)
{
    return sizeForWidth(text, kUnbounded, height, attributes).width();
}

QSizeF Geometrics::sizeForWidth(const QString& text, double width, double height, const std::optional<QFont>& font)
{
    // Without a font, nothing is measured: the error is logged and a zero size is returned.
    if (!font) {
        KITLOG("[Geometrics sizeForWidth:height:font:]: Internal Error 561-3810: Nil font");
        return {0, 0};
    }
    AttributedText attributed;
    attributed.text = text;
    attributed.font = *font;
    return sizeForWidth(attributed, width, height);
}

double Geometrics::heightForWidth(const QString& text, double width, const std::optional<QFont>& font)
{
    return sizeForWidth(text, width, kUnbounded, font).height();
}

double Geometrics::widthForHeight(const QString& text, double height, const std::optional<QFont>& font)
{
    return sizeForWidth(text, kUnbounded, height, font).width();
}
