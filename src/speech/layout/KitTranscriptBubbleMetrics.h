#pragma once

#include <QSizeF>
#include <QString>

// The one measure of a live-transcript bubble: the data sources size their list items
// with it and the transcript cell lays its text out with the same fonts and widths, so
// the two never disagree. Sizes are logical pixels; fonts are sized in pixels too.
class KitTranscriptBubbleMetrics {
public:
    static constexpr double kItemWidth = 692;
    static constexpr double kTextPixelSize = 15;
    static constexpr double kTextLineHeightMultiple = 1.14;
    static constexpr double kTranslationPixelSize = 13;
    static constexpr double kTranslationLineHeightMultiple = 1.1;
    // Room below the text, between text and translation, and the separator line.
    static constexpr double kBottomPadding = 12;
    static constexpr double kTranslationGap = 4;
    static constexpr double kSeparator = 1;

    // Height of the text laid out at the width with unlimited height, each line as tall
    // as the font's line spacing times the multiple; 0 for an empty text.
    static double textHeight(const QString& text, double pixelSize, double lineHeightMultiple,
                             double width = kItemWidth);
    // The list item of a bubble whose sentences read text and, when not empty, translation.
    static QSizeF itemSize(const QString& text, const QString& translation);
};
