#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>

class QTextLayout;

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
    // Room above the text; with the room below it makes kBottomPadding.
    static constexpr double kTopPadding = 6;
    // Room above and below the text together, between text and translation, and the
    // separator line.
    static constexpr double kBottomPadding = 12;
    static constexpr double kTranslationGap = 4;
    static constexpr double kSeparator = 1;

    // Height of the text laid out at the width with unlimited height, each line as tall
    // as the font's line spacing times the multiple; 0 for an empty text.
    static double textHeight(const QString& text, double pixelSize, double lineHeightMultiple,
                             double width = kItemWidth);
    // The system font at a pixel size, and the height of one line of it at a multiple.
    static QFont font(double pixelSize);
    static double lineHeight(double pixelSize, double lineHeightMultiple);
    // Breaks the layout's text into lines of the width, each placed lineHeight below the
    // one before; returns the number of lines. The layout must have its font set.
    static int layoutLines(QTextLayout& layout, double width, double lineHeight);
    // What a call bubble starts with when it is labelled with its speaker: the other
    // party's or the user's name and a full-width colon.
    static QString speakerPrefix(bool isSpeaker);

    // The list item of a bubble whose sentences read text and, when not empty, translation.
    static QSizeF itemSize(const QString& text, const QString& translation);
};
