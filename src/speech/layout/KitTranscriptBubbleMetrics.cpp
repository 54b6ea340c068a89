/*
 * Measures live-transcript bubbles with Qt's text layout. font() keeps a per-thread cache of
 * system-font copies keyed by integer pixel size. textHeight() wraps the text into lines with
 * layoutLines(), multiplies the line count by lineHeight(), and rounds up. itemSize() adds the
 * text's and the translation's heights to the fixed paddings.
 */
#include "speech/layout/KitTranscriptBubbleMetrics.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <vector>

QFont KitTranscriptBubbleMetrics::font(double pixelSize)
{
    // A bubble is measured and drawn with every result. A copy of a font made before
    // shares its loaded engine; a font made afresh looks the engine up again each time.
    struct Made {
        QFont system;
        int pixelSize;
        QFont font;
    };
    thread_local std::vector<Made> made;
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // The size is truncated, so 15.7 and 15 share one cache entry.
    const int pixels = static_cast<int>(pixelSize);
    for (const Made& entry : made) {
        if (entry.pixelSize == pixels && entry.system == system)
            return entry.font;
    }
    QFont font = system;
    font.setPixelSize(pixels);
    // The system font changed: the fonts made from the old one go.
    made.erase(std::remove_if(made.begin(), made.end(), [&](const Made& entry) { return entry.pixelSize == pixels; }),
               made.end());
    made.push_back({system, pixels, font});
    return font;
}

double KitTranscriptBubbleMetrics::lineHeight(double pixelSize, double lineHeightMultiple)
{
    return QFontMetricsF(font(pixelSize)).lineSpacing() * lineHeightMultiple;
}

int KitTranscriptBubbleMetrics::layoutLines(QTextLayout& layout, double width, double lineHeight)
{
    QTextOption option;
    // Words break at word boundaries, and a word wider than the line is broken anywhere.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString KitTranscriptBubbleMetrics::speakerPrefix(bool isSpeaker)
{
    return (isSpeaker ? QStringLiteral("对方") : QStringLiteral("我")) + QStringLiteral("：");
}

double KitTranscriptBubbleMetrics::textHeight(const QString& text, double pixelSize, double lineHeightMultiple,
                                             double width)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font(pixelSize));
    const double height = lineHeight(pixelSize, lineHeightMultiple);
    // Rounding up keeps fractional heights whole: for example, 3 lines at a line height of 19.38
    // give 58.14, which becomes 59.
    return std::ceil(layoutLines(layout, width, height) * height);
}

QSizeF KitTranscriptBubbleMetrics::itemSize(const QString& text, const QString& translation)
{
    const double textPart = textHeight(text, kTextPixelSize, kTextLineHeightMultiple);
    if (translation.isEmpty())
        return {kItemWidth, textPart + kBottomPadding + kSeparator};
    const double translationPart = textHeight(translation, kTranslationPixelSize, kTranslationLineHeightMultiple);
    // A translation adds its own height and the 4-pixel gap.
    return {kItemWidth, textPart + translationPart + kTranslationGap + kBottomPadding + kSeparator};
}
